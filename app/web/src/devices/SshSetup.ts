/** The dialogue that installs Pelko on another computer over SSH and lets it into the account. */
import { createStore } from "zustand";
import { bridge } from "../backend/bridge";
import { friendlyError, ignore } from "../backend/errors";
import type { JoinLookup, RemoteStatus, SetupEvent, SetupMessage } from "../backend/records";
import { sleep } from "../lib/async";
import { hasExpired, isSixWords } from "../remote/codes";
import { type Account, checkListed, isConnected, isOn, statusOn, wrongWordsText } from "./account";

export const hostMaxLength = 255;
const replyMaxBytes = 955;
const reconnectPollMs = 1000;
const badCodeText = "That join code expired or is invalid. Start setup again.";

type JoinEvent = Extract<SetupEvent, { kind: "join" }>;

/** An event as it is shown. A join is shown only once its computer has been looked up. */
export type Prompt = Exclude<SetupEvent, JoinEvent> | (JoinEvent & { computer: JoinLookup });

export interface SetupStep {
  /** Tells this step from every other, so that an answer cannot reach a later question. */
  serial: number;
  prompt: Prompt;
  busy: boolean;
  /** Why the last answer was not sent. */
  note?: string;
}

export function isSshAddress(text: string): boolean {
  return text.length <= hostMaxLength && /^(\w[\w.-]*@)?\w[\w.-]*$/.test(text);
}

/** Why `value` cannot answer `prompt`. */
export function replyProblem(prompt: Prompt, value: string): string | undefined {
  const isCode = prompt.kind === "login" && value !== "";
  const isOneLine =
    !/\p{Cc}/u.test(value) && new TextEncoder().encode(value).length <= replyMaxBytes;
  if (!isCode)
    return isOneLine ? undefined : `Enter a single line of up to ${replyMaxBytes} bytes.`;
  if (!isOneLine || /\s/.test(value)) return "Paste the code as one line, without spaces.";
  return prompt.agent === "claude" && !/.#./.test(value)
    ? "That doesn’t look like the full code. Copy all of it, including the # in the middle."
    : undefined;
}

function takesAnswer(prompt: Prompt): boolean {
  if (prompt.kind === "login") return !prompt.userCode;
  return prompt.kind !== "progress" && prompt.kind !== "complete" && prompt.kind !== "failure";
}

export class SshSetup {
  readonly step = createStore<SetupStep>(() => ({
    serial: 0,
    prompt: { kind: "progress", label: "Connecting over SSH…" },
    busy: false,
  }));

  private readonly session = crypto.randomUUID().replaceAll("-", "");
  /** The number of the message on show, which a reply must name. */
  private seq = 0;
  /** Set while messages must wait: until the session has started, and during an approval. */
  private held: SetupMessage[] | undefined = [];
  private running = false;
  private channelEnded = false;
  private refusing = false;
  private ended = false;
  private approved?: JoinLookup;
  private accountConfirmed = false;

  constructor(
    readonly host: string,
    private readonly account: Account,
    private readonly onStatus: (status: RemoteStatus) => void,
  ) {}

  start(): Promise<void> {
    return this.orFail(async () => {
      if (!isSshAddress(this.host)) throw new Error("Enter an SSH alias or user@host.");
      const status = await bridge.remoteStatus();
      if (!isOn(this.account, status) || !isConnected(status))
        throw new Error("Reconnect to Pelko before starting setup.");
      if (this.ended) return;
      await bridge.sshStart(this.host, this.session, this.account.id, (message) =>
        this.receive(message),
      );
      this.running = true;
      if (this.ended) this.close();
      else this.release();
    });
  }

  /** Ends the dialogue and the SSH session with it. */
  close(): void {
    if (this.running) bridge.sshCancel(this.session).catch(ignore);
    this.running = false;
    this.ended = true;
  }

  openSignIn(): Promise<unknown> {
    return bridge.sshOpenSignIn(this.session, this.seq);
  }

  /** Answers the step `serial`, if that is still the one on show. */
  async answer(serial: number, value: string): Promise<void> {
    const { prompt, busy } = this.step.getState();
    if (!this.shows(serial) || busy || !takesAnswer(prompt)) return;
    const note = replyProblem(prompt, value);
    this.step.setState({ busy: !note, note });
    if (note) return;

    await this.orFail(async () => {
      if (prompt.kind !== "join" && prompt.kind !== "account") return this.reply(serial, value);
      const status = await statusOn(this.account);
      if (!this.shows(serial)) return;
      if (!isConnected(status))
        return this.step.setState({
          busy: false,
          note: "Waiting for Pelko to reconnect before you confirm…",
        });
      if (prompt.kind === "join") return this.approve(prompt, value);
      if (value !== "y" || !this.approved) throw new Error("Account confirmation cancelled.");
      checkListed(this.account, this.approved, status);
      this.accountConfirmed = true;
      return this.reply(serial, value);
    });
  }

  private async reply(serial: number, value: string): Promise<void> {
    if (this.channelEnded) throw new Error("This installation has ended.");
    await bridge.sshReply(this.session, this.seq, value);
    // The next question may have overtaken the reply's result.
    if (this.shows(serial)) this.showProgress("Continuing setup…");
  }

  private async approve(
    { code, expiresAt, computer }: Prompt & JoinEvent,
    value: string,
  ): Promise<void> {
    if (value !== "y" || hasExpired(expiresAt))
      throw new Error("This join code has expired. Start setup again.");
    // The other computer learns of the approval, and asks on, before it has been verified here.
    this.held = [];
    const status = await bridge.sshApprove(this.session, this.seq, code, computer.fingerprint);
    checkListed(this.account, computer, status);
    this.approved = computer;
    this.onStatus(status);
    this.showProgress("Waiting for the computer to check your account…");
    this.release();
  }

  private receive(message: SetupMessage): void {
    const { seq, event } = message;
    if (event.kind === "complete" || event.kind === "failure") this.channelEnded = true;
    if (this.ended || this.refusing) return;
    if (event.kind === "failure") return this.fail(event.message);
    if (this.held) return void this.held.push(message);
    this.seq = seq;
    void this.orFail(() => this.take(event));
  }

  private release(): void {
    const messages = this.held ?? [];
    this.held = undefined;
    for (const message of messages) this.receive(message);
  }

  private async take(event: SetupEvent): Promise<void> {
    if (event.kind === "join") return this.inspect(event);
    if (event.kind === "account" && !this.isVerified(event.fingerprint))
      return this.refuseAccount();
    if (event.kind === "complete" && this.approved && !this.accountConfirmed)
      return this.fail("Setup ended before you confirmed the account. Check Devices.");
    this.show(event);
    if (event.kind === "complete") this.close();
  }

  private isVerified(words: string): boolean {
    return this.approved !== undefined && isSixWords(words) && words === this.account.words;
  }

  private async refuseAccount(): Promise<void> {
    this.showProgress("Stopping setup…");
    // Nothing that the other computer says from here on may hide the warning.
    this.refusing = true;
    await bridge.sshReply(this.session, this.seq, "n").catch(ignore);
    this.fail(
      "Account words don’t match a verified approval. Check Devices and remove any unexpected computer.",
    );
  }

  /** Shows the joining computer, if the relay and the SSH connection agree on who it is. */
  private async inspect(join: JoinEvent): Promise<void> {
    if (this.approved) return this.fail("This computer has already been approved. Check Devices.");
    this.showProgress("Checking the computer’s six words…");
    if (!/^[a-z\d]{4}-?[a-z\d]{4}$/i.test(join.code)) throw new Error(badCodeText);
    const { seq } = this;
    const isWanted = () => !this.ended && this.seq === seq;
    const computer = await this.lookUp(join, isWanted);
    if (!computer || !isWanted()) return;
    const { kind, deviceId, fingerprint } = computer;
    if (
      kind !== "machine" ||
      !deviceId ||
      !isSixWords(fingerprint) ||
      fingerprint !== join.fingerprint
    )
      throw new Error(wrongWordsText);
    this.show({ ...join, computer });
  }

  /** A look-up that failed for want of a connection is made again once that is back. */
  private async lookUp(
    { code, expiresAt }: JoinEvent,
    isWanted: () => boolean,
  ): Promise<JoinLookup | undefined> {
    for (let connected = true; isWanted(); connected = isConnected(await statusOn(this.account))) {
      if (hasExpired(expiresAt)) throw new Error(badCodeText);
      if (connected) {
        const found = await bridge.remoteLookupJoin(code).then(
          (computer) => ({ computer }),
          (error: unknown) => ({ error }),
        );
        const status = await statusOn(this.account);
        if ("computer" in found) return found.computer;
        if (isConnected(status)) throw found.error;
        if (isWanted()) this.showProgress("Waiting for Pelko to reconnect…");
      }
      await sleep(reconnectPollMs);
    }
    return undefined;
  }

  private shows(serial: number): boolean {
    return !this.ended && this.step.getState().serial === serial;
  }

  private show(prompt: Prompt): void {
    if (!this.ended)
      this.step.setState(({ serial }) => ({ serial: serial + 1, prompt, busy: false }), true);
  }

  private showProgress(label: string): void {
    this.show({ kind: "progress", label });
  }

  private fail(message: string): void {
    this.show({ kind: "failure", message });
    this.close();
  }

  private orFail(work: () => Promise<void>): Promise<void> {
    return work().catch((error) => this.fail(friendlyError(error)));
  }
}
