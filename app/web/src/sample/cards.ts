/** Made-up cards, one for each shape that a card can take. */
import type { Card, DetectedAgent, FileEdit, FileRef, SetupDestination } from "../backend/records";
import { setupCardIds } from "../setup/steps";
import { formattedMessage, liveChats, minutesAgo } from "./chats";

type Details = Partial<Card> & Pick<Card, "title">;

function card(
  id: string,
  kind: Card["kind"],
  sessionId: string | undefined,
  details: Details,
): Card {
  const session = liveChats().find((each) => each.id === sessionId);
  const ofChat = session && {
    sessionId,
    agent: session.agent,
    project: session.project,
    sessionTitle: session.title,
    links: [{ id: "agent", label: "Open in its app" }],
  };
  return {
    id,
    kind,
    createdAt: minutesAgo(3),
    primary: { label: "Done" },
    allowNote: session !== undefined,
    ...ofChat,
    ...details,
  };
}

const permission = (id: string, sessionId: string, details: Details) =>
  card(id, "permission", sessionId, {
    primary: { label: "Allow once" },
    secondary: [
      { id: "session", label: "Allow for this session" },
      { id: "always", label: "Always allow this in the project" },
      { id: "stop", label: "Deny and stop the turn" },
    ],
    ...details,
  });

const quoteEdit: FileEdit = {
  path: "tests/checkout/total.spec.ts",
  added: 2,
  removed: 1,
  lines: [
    "@@",
    ' await page.click("text=Apply coupon");',
    "-await page.waitForTimeout(300);",
    '+await page.waitForResponse("**/api/quote");',
    "+await expect(spinner).toBeHidden();",
    ' await expect(total).toHaveText("€42.00");',
  ],
};

const picture = (name: string): FileRef => ({
  id: name,
  name,
  kind: "image",
  mime: "image/png",
  size: 48_000,
  version: "1",
});
const repeated = (text: string, times: number) =>
  Array.from({ length: times }, () => text).join("\n\n");

export const sampleCards = {
  command: permission("command", "checkout", {
    title: "Run the checkout tests 50 times?",
    body: "It wants to see whether the fix in `total.spec.ts` holds.",
    detail: { label: "Command", text: "npx playwright test checkout --repeat-each=50", mono: true },
  }),
  risky: permission("risky", "limits", {
    title: "Overwrite the branch on the server?",
    primary: { label: "Allow once", risky: true },
    detail: { label: "Command", text: "git push --force origin rate-limits", mono: true },
  }),
  plan: permission("plan", "search", {
    title: "Start on this plan?",
    planApproval: true,
    primary: { label: "Approve" },
    secondary: [],
    detail: {
      label: "Plan",
      mono: false,
      text: "1. Add a trigram index on product names.\n2. Fall back to it when the exact search finds fewer than five products.\n3. Rank exact matches first, then by similarity.\n4. Cover the ten most common typos with tests.",
    },
  }),
  edit: permission("edit", "checkout", { title: "Edit total.spec.ts?", edits: [quoteEdit] }),
  edits: permission("edits", "limits", {
    title: "Change 3 files?",
    edits: [
      {
        path: "services/gateway/internal/middleware/limits/token_bucket.go",
        added: 20,
        removed: 0,
        lines: Array.from({ length: 20 }, (_, at) => `+\tbuckets[${at}] = newBucket(rate, burst)`),
      },
      quoteEdit,
      { path: "package-lock.json", added: 1840, removed: 1212, lines: null },
    ],
  }),
  question: card("question", "question", "limits", {
    title: "What should the limit be counted by?",
    body: "Both are in the request already.",
    primary: { label: "Send" },
    options: [
      {
        id: "key",
        label: "API key",
        note: "Fair to offices that share one address",
        suggested: true,
        preview: "limit:\n  by: api_key\n  rate: 600/min",
      },
      { id: "address", label: "IP address", note: "Also covers requests without a key" },
      { id: "both", label: "Both, whichever is reached first" },
    ],
  }),
  openQuestion: card("open-question", "question", "migrate", {
    title: "Which schema should the table go in?",
    nonBlocking: true,
    primary: { label: "Reply", needsNote: true },
  }),
  summary: card("summary", "finished", "search", {
    title: "Search now forgives typos",
    body: formattedMessage,
    summary: {
      points: [
        "Falls back to a trigram match when fewer than five products are found",
        "Exact matches still rank first",
        "Searches take 3 ms longer at the median",
      ],
      needs: "",
    },
    chips: [
      {
        id: "chip:1",
        kind: "pr",
        label: "218",
        title: "Pull request 218",
        target: "https://example.com/pull/218",
      },
      { id: "chip:2", kind: "commit", label: "9f3c2ab", title: "Commit 9f3c2ab" },
      {
        id: "chip:3",
        kind: "file",
        label: "fuzzy.ts",
        title: "src/search/fuzzy.ts",
        target: "file:///fuzzy.ts",
      },
    ],
    moreChips: 2,
    stats: [
      { value: "6", label: "files" },
      { value: "+182", label: "added" },
      { value: "−40", label: "removed" },
    ],
    next: ["Merge it", "Add synonyms too"],
  }),
  confirm: card("confirm", "finished", "checkout", {
    title: "Shall I open the pull request?",
    level: "needs_you",
    primary: { label: "Yes, go ahead", send: "Yes, go ahead" },
    replies: ["No, not yet", "Squash the commits first"],
    secondary: [{ id: "done", label: "Mark done without answering" }],
    summary: {
      points: ["The test passed 500 times in a row", "Only test code changed"],
      needs: "Say whether to open the pull request",
    },
  }),
  message: card("message", "finished", "checkout", {
    title: "The checkout test no longer fails",
    body: formattedMessage,
  }),
  noSummary: card("no-summary", "finished", "search", {
    title: "The index is rebuilt",
    body: "All 48,210 products are in the new index. Nothing else changed.",
    noSummary: {
      reason: "No summary: Claude's command-line tool is signed out.",
      action: "sign_in",
      linkLabel: "Sign in",
    },
    pelkoNote: "I can't reach this session from here. Reply in its own window.",
  }),
  long: card("long", "finished", "limits", {
    title:
      "Rate limits are in place for every public route, with separate budgets for reads and writes, a burst allowance for each plan, and headers that tell callers how much they have left and when it resets",
    body: repeated(formattedMessage, 4),
    summarising: true,
  }),
  tiny: card("tiny", "finished", "disk", { title: "Done." }),
  actions: card("actions", "finished", "disk", {
    title: "Delete these to free up the disk?",
    actionVerb: "Delete",
    primary: { label: "Send" },
    summary: { points: ["The build server is 96 % full"], needs: "Choose what to delete" },
    actions: [
      {
        id: "images",
        label: "Unused container images",
        detail: "None pulled in the last 30 days",
        amount: "41 GB",
        on: true,
      },
      { id: "caches", label: "Old build caches", amount: "18.5 GB", on: true },
      {
        id: "dumps",
        label: "Database dumps",
        why: "The only copy of the March backup is here",
        amount: "12 GB",
        on: false,
      },
    ],
  }),
  choices: card("choices", "finished", "search", {
    title: "Which way should synonyms go in?",
    primary: { label: "Send" },
    summary: { points: ["Both work with the new index"], needs: "Pick a way" },
    options: [
      {
        id: "file",
        label: "A list in the repository",
        path: "config/synonyms.yaml",
        suggested: true,
        send: "Use a list in the repository.",
      },
      { id: "table", label: "A table that support can edit" },
      { id: "learn", label: "Learn them from searches", disabled: true },
    ],
  }),
  picture: card("picture", "finished", "search", {
    title: "The new results page",
    body: "Here is how it looks.",
    files: [picture("results.png")],
  }),
  pictures: card("pictures", "finished", "search", {
    title: "The results page at five widths",
    files: [320, 390, 768, 1024, 1440].map((width) => picture(`results-${width}.png`)),
  }),
  helped: card("helped", "finished", undefined, {
    title: "The review found two problems",
    agent: "codex",
    startedBy: "claude",
    project: "gateway",
    sessionTitle: "Review the limiter",
    body: formattedMessage,
    summary: {
      points: [
        "The burst allowance is never refilled",
        "A missing key is counted as one shared caller",
      ],
      needs: "",
    },
  }),
  brief: card("brief", "brief", undefined, {
    title: "Good morning. Two things need you.",
    body: "Everything else ran without trouble.",
    primary: { label: "Start the day" },
    rows: [
      { tone: "needs_you", label: "Waiting for you", hint: "storefront, gateway", count: 2 },
      { tone: "finished", label: "Finished overnight", count: 5 },
      { tone: "working", label: "Still working", hint: "Move sessions to Postgres", count: 1 },
    ],
  }),
  routineBrief: card("routine-brief", "brief", undefined, {
    title: "Sign-ups are up 12 % since yesterday",
    routine: { id: "morning", name: "Morning brief" },
    links: [{ id: "thread", label: "Open the run" }],
    points: [
      "214 sign-ups, most from the pricing page",
      "Checkout errors fell to 0.2 %",
      "No failed deploys",
    ],
    needs: ["The payment certificate expires on Friday"],
  }),
  routineFailed: card("routine-failed", "finished", undefined, {
    title: "The routine did not run",
    body: "Its folder `~/code/atlas` is gone.",
    routine: { id: "deps", name: "Dependency check", failed: true },
    primary: { label: "Try again" },
  }),
};

function setupCard(
  id: string,
  title: string,
  body: string,
  label: string,
  more?: Partial<Card>,
): Card {
  return card(id, "setup", undefined, { title, body, primary: { label }, ...more });
}

export function setupCards(destination: SetupDestination, agents: DetectedAgent[]): Card[] {
  const options = agents
    .filter((agent) => agent.found && !agent.connected)
    .map(({ agent, name, canConnect, connectNote }) => ({
      id: agent,
      label: name,
      note: connectNote,
      suggested: canConnect,
      disabled: !canConnect,
    }));
  const onDesktop = [
    setupCard(
      setupCardIds.notify,
      "Get a nudge when an agent needs you",
      "Only for a permission or a question. Never for finished work, and not while you're already in that agent's window.",
      "Turn on notifications",
    ),
    setupCard(
      setupCardIds.close,
      "Keep Pelko close",
      "It lives in the tray. A small tab on the screen edge shows who needs you, and `Ctrl+Alt+Space` opens the top card from anywhere.",
      "Continue",
      {
        multi: true,
        options: [
          { id: "launchAtLogin", label: "Open Pelko when I log in", suggested: true },
          { id: "edgeTab", label: "Show the tab on the screen edge", suggested: true },
        ],
      },
    ),
  ];
  return [
    setupCard(
      setupCardIds.connect,
      "Connect your agents",
      "Pelko adds its hooks next to your own settings, after saving a backup. Nothing else changes.",
      "Connect",
      { multi: true, options },
    ),
    setupCard(
      setupCardIds.summaries,
      "Sign in for summaries",
      "Pelko puts a short summary and ready-made answers on each Claude card. Same plan, no extra cost.",
      "Sign in to Claude",
    ),
    ...(destination === "phone" ? [] : onDesktop),
    ...(destination === "mac"
      ? []
      : [
          setupCard(
            setupCardIds.phone,
            "Answer from your phone",
            "Cards follow you to your phone, sealed end to end. Allow, deny or reply right from the notification.",
            "Pair a phone",
          ),
        ]),
  ];
}
