import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test, vi } from "vitest";
import type { RemoteStatus } from "../../app/web/src/backend/records";
import type { ClaudeAuth } from "../../app/web/src/backend/records";
import { SignInAddress } from "../../app/web/src/claude/ClaudeSignIn";
import { bridge } from "../../app/web/src/backend/bridge";
import {
  changeClaudeAuth,
  openClaudeTerminal,
  refreshClaudeAuth,
} from "../../app/web/src/claude/signIn";
import { main, skip, undo } from "../../app/web/src/deck/answering";
import { topCard } from "../../app/web/src/frame/appStore";
import {
  beginSetup,
  DestinationChoice,
  finishPhoneOnly,
  firstDestination,
} from "../../app/web/src/setup/destination";
import { ClaudeAccounts, SummariesRow } from "../../app/web/src/settings/ClaudeAccounts";
import { firstRunStep } from "../../app/web/src/setup/FirstRun";
import {
  approvePhone,
  closePhonePairing,
  startPhonePairing,
} from "../../app/web/src/setup/pairing";
import { settle, startPage, state } from "./support";

async function reachPhoneCard() {
  const page = await startPage("welcome");
  expect(firstRunStep(state())).toBe("welcome");
  await beginSetup("phone");
  await main();
  await skip();
  expect(topCard()?.id).toBe("setup-phone");
  return page;
}

describe("pairing a phone", () => {
  async function reachCode() {
    const page = await reachPhoneCard();
    await main();
    expect(firstRunStep(state())).toBe("pairing");
    const { rawCode } = await startPhonePairing(new AbortController().signal, false);
    expect(page.world.settings.remoteEnabled).toBe(true);
    return { page, approve: () => approvePhone(rawCode, "six words") };
  }

  test("leads a phone-only set-up to its end", async () => {
    const { page, approve } = await reachCode();
    await approve();
    expect(firstRunStep(state())).toBe("phone only");
    await finishPhoneOnly(true);
    expect(page.world.settings).toMatchObject({
      launchAtLogin: true,
      edgeTab: false,
      remoteEnabled: true,
    });
    expect([firstRunStep(state()), state().setupJustDone]).toEqual([undefined, false]);
  });

  test.each([
    ["on at first", false],
    ["on with an error, and switched off and on by the retry", true],
  ])("remote access %s is switched off by Cancel: %s", async (_, restarted) => {
    const page = await reachPhoneCard();
    page.world.settings.remoteEnabled = true;
    await main();
    const trouble = { enabled: true, relay: "https://relay.example.com", state: "error" };
    // Read at the start and in the wait, then at the retry's start, when it is still in error.
    const errorReadings = restarted ? 3 : 2;
    page.answer("remote_status", { ...trouble, error: "The relay refused it." }, errorReadings);
    const attempt = startPhonePairing(new AbortController().signal, false);
    await expect(attempt).rejects.toThrow("The relay refused it.");
    await startPhonePairing(new AbortController().signal, true);
    closePhonePairing();
    await settle();
    const switches = page.sent("set_settings").map((args) => {
      const { settings } = args as { settings: { remoteEnabled: boolean } };
      return settings.remoteEnabled;
    });
    expect(switches).toEqual(restarted ? [false, true, false] : []);
    expect(page.world.settings.remoteEnabled).toBe(!restarted);
  });

  test.each([
    ["fails", false],
    ["succeeds", true],
  ])("left during an approval that %s, keeps remote access: %s", async (_, succeeds) => {
    const { page, approve } = await reachCode();
    if (!succeeds) page.fail("remote_approve_pairing", "That code expired.");
    const approval = approve().catch(String);
    closePhonePairing();
    await approval;
    await settle();
    expect(page.world.settings.remoteEnabled).toBe(succeeds);
  });
});

test("skipping the phone ends a phone-only set-up, unless the skip is undone or fails", async () => {
  const page = await reachPhoneCard();
  await skip();
  expect(state()).toMatchObject({ phoneOnlySetup: false, setupJustDone: true });
  await undo();
  expect(state().phoneOnlySetup).toBe(true);
  page.fail("answer", "No.");
  await skip();
  expect(state().phoneOnlySetup).toBe(true);
});

test("the summaries card starts one sign-in, and is answered only once that has succeeded", async () => {
  const page = await startPage("signedout");
  expect([await main(), await main()]).toEqual(["blocked", "blocked"]);
  expect([page.sent("claude_sign_in").length, page.sent("answer").length]).toEqual([1, 0]);
  await vi.advanceTimersByTimeAsync(3000);
  await refreshClaudeAuth(false);
  expect(await main()).toBe("sent");
});

test("without a relay the first run offers this computer alone, and says why", () => {
  const relay: Omit<RemoteStatus, "relay"> = { enabled: false, state: "off", devices: [] };
  expect(firstDestination(undefined)).toBe("both");
  expect(firstDestination({ ...relay, relay: "https://relay.example.com" })).toBe("both");
  expect(firstDestination({ ...relay, relay: "" })).toBe("mac");

  for (const hasNoRelay of [false, true]) {
    const shown = renderToStaticMarkup(
      <DestinationChoice
        value="mac"
        hasPhone={false}
        hasNoRelay={hasNoRelay}
        disabled={false}
        onChange={() => {}}
      />,
    );
    const rows = shown.split("<button").slice(1);
    expect(rows).toHaveLength(3);
    const offered = rows.map((row) => !row.includes("disabled"));
    expect(offered).toEqual([true, !hasNoRelay, !hasNoRelay]);
    expect(shown.includes("No relay is set, so no phone can connect.")).toBe(hasNoRelay);
  }
});

describe("Claude's sign-in", () => {
  const address = "https://claude.ai/oauth/authorize?code=true";
  const waiting: ClaudeAuth = {
    status: "signedOut",
    attempt: "waiting",
    terminal: true,
    command: "claude auth login",
    installUrl: "https://example.com/install",
    signingIn: "terminal",
    signInUrl: address,
  };

  test("shows the address that the tool gave while its sign-in waits, for that account alone", () => {
    const shown = (auth: ClaudeAuth, accountId?: string) =>
      renderToStaticMarkup(<SignInAddress auth={auth} accountId={accountId} />);
    expect(shown(waiting)).toContain(address);
    expect(shown(waiting)).toContain("If no browser opened, open this address in one to sign in:");
    expect(shown(waiting, "other")).toBe("");
    expect(shown({ ...waiting, attempt: "failed" })).toBe("");
    expect(shown({ ...waiting, signInUrl: undefined })).toBe("");
  });

  test("Settings shows the address once, with one account or more", () => {
    const row = (id: string, isTerminal = false) =>
      ({ id, name: id, isTerminal, status: "signedOut", outOfUsage: false }) as const;
    for (const auth of [
      waiting,
      { ...waiting, accounts: [row("terminal", true), row("a")], signingIn: "a" },
    ]) {
      // The Agents section above the Suggestions section, as Settings lays them out.
      const shown = renderToStaticMarkup(
        <>
          <ClaudeAccounts auth={auth} />
          <SummariesRow auth={auth} />
        </>,
      );
      expect(shown.split(address)).toHaveLength(2);
    }
  });

  test("a terminal that did not open says so until the user has moved on", async () => {
    const page = await startPage("empty");
    page.world.signedIn = false;
    const failed = "The terminal did not open. Sign in by running claude auth login in a terminal.";
    page.fail("claude_sign_in_terminal", failed);
    await openClaudeTerminal();
    expect(state().claudeAuthError).toBe(failed);
    await refreshClaudeAuth(true);
    expect(state().claudeAuthError).toBe(failed);

    page.world.signedIn = true;
    await refreshClaudeAuth(true);
    expect(state().claudeAuthError).toBe("");

    // Signed in all along, the terminal account has not moved the user on from another's failure.
    page.fail("claude_account_sign_in", "That account is gone.");
    await changeClaudeAuth(() => bridge.claudeAccountSignIn("a"));
    await refreshClaudeAuth(true);
    expect(state().claudeAuthError).toBe("That account is gone.");
  });
});
