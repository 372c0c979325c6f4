/** Made-up projects, chats and conversations. */
import type { AgentKind, AgentTask, Session, SessionState, ThreadItem } from "../backend/records";
import { minuteMs } from "../lib/time";

export const home = "/home/sam";
export const folderOf = (project: string) => (project ? `${home}/code/${project}` : home);
export const minutesAgo = (minutes: number) =>
  new Date(Date.now() - minutes * minuteMs).toISOString();

export function chat(
  id: string,
  agent: AgentKind,
  project: string,
  title: string,
  state: SessionState,
  minutes: number,
  more?: Partial<Session>,
): Session {
  const working = state === "working";
  const since = minutesAgo(minutes);
  return {
    id,
    agent,
    project,
    title,
    state,
    cwd: folderOf(project),
    branch: "main",
    since,
    lastActive: since,
    canReply: !working,
    canInterject: working,
    canStop: working,
    ...more,
  };
}

export const liveChats = () => [
  chat("checkout", "claude", "storefront", "Fix the flaky checkout test", "idle", 2, {
    pinned: true,
  }),
  chat("limits", "codex", "gateway", "Rate limits for the public API", "idle", 6),
  chat("search", "claude", "storefront", "Typo-tolerant product search", "idle", 14, {
    worktree: "search",
  }),
  chat("disk", "antigravity", "atlas", "Free up the build server", "idle", 25),
  chat("migrate", "codex", "gateway", "Move sessions to Postgres", "working", 12, {
    taskProgress: { done: 2, total: 5 },
    followUps: {
      paused: false,
      canSteer: true,
      canInterrupt: true,
      turnId: "turn-1",
      items: [
        {
          id: "f1",
          revision: 1,
          text: "Then add a rollback script and try it on a copy of staging.",
          timing: "when_finished",
        },
      ],
    },
  }),
  chat("docs", "claude", "handbook", "Rewrite the onboarding guide", "working", 4),
];

const pastTitles = [
  "Dark mode for the order pages",
  "Why is the cold start slow?",
  "Upgrade to React 19",
  "Retry webhooks with backoff",
  "Tidy the release script",
  "Map tiles flicker on zoom",
  "Explain the billing state machine",
  "Draft the incident review",
  "Cache the currency rates",
  "Remove the old feature flags",
  "Compress uploaded photos",
];
const pastProjects = ["storefront", "gateway", "storefront", "atlas", "handbook", "", "storefront"];

export function pastChats(count: number): Session[] {
  const agents: AgentKind[] = ["claude", "codex", "claude", "antigravity"];
  const pick = <Item>(items: Item[], at: number) => items[at % items.length]!;
  return Array.from({ length: count }, (_, at) =>
    chat(
      `past-${at}`,
      pick(agents, at),
      pick(pastProjects, at),
      pick(pastTitles, at),
      "idle",
      50 + at * at * 45,
    ),
  );
}

export const formattedMessage = `The checkout test no longer fails. It raced the **price refresh**: the total was read before \`useQuote\` had settled.

## What changed
1. \`waitForQuote\` waits for the response instead of a fixed *300 ms*.
1. The fake clock now starts before the page does.

| Suite | Before | After |
|---|---|---|
| checkout | 7 of 50 failed | 0 of 500 failed |
| cart | 41 s | 28 s |

\`\`\`ts
await page.waitForResponse("**/api/quote");
await expect(total).toHaveText("€42.00");
\`\`\`

The run is at https://ci.example.com/runs/4821, and [the pull request](https://example.com/pull/218) is ready for review.`;

export function tasks(done: number, total: number): AgentTask[] {
  const steps = [
    "Read how sessions are stored today",
    "Write the table and its migration",
    "Move reads behind the new store",
    "Copy the live sessions across",
    "Remove the old store",
  ];
  return Array.from({ length: total }, (_, at) => ({
    text: steps[at % steps.length]!,
    status: at < done ? "completed" : at === done ? "in_progress" : "pending",
  }));
}

/** A conversation of `turns` turns that ends the way `session` stands. */
export function conversation(session: Session, turns: number): ThreadItem[] {
  const items: Omit<ThreadItem, "id" | "at">[] = [];
  for (let turn = 1; turn < turns; turn++) {
    items.push(
      { role: "user", text: `Have a look at round ${turn} of the review comments.` },
      { role: "agent", text: `Round ${turn} is done: two names changed and one test added.` },
    );
  }
  items.push(
    { role: "user", text: `${session.title}. Keep the change small, and tell me what you find.` },
    { role: "agent", text: "I'll start with the code that is there and the tests around it." },
    {
      role: "activity",
      text: "Read 3 files, ran 1 command",
      detail: [
        "Read src/checkout/total.ts",
        "Read src/checkout/useQuote.ts",
        "Read tests/checkout.spec.ts",
        "Ran npm test -- checkout",
      ],
    },
  );
  if (session.taskProgress)
    items.push({
      role: "activity",
      text: "Updated the tasks",
      tasks: tasks(session.taskProgress.done, session.taskProgress.total),
    });
  items.push(
    session.state === "working"
      ? { role: "activity", text: "Running npm test", live: true }
      : { role: "agent", text: formattedMessage },
  );
  return items.map((item, at) => ({
    ...item,
    id: `item-${at}`,
    at: minutesAgo(items.length - at + 30),
  }));
}
