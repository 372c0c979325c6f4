import { describe, expect, test } from "vitest";
import type { AppState, Card } from "../../../app/web/src/backend/records";
import { askForReply, ClaudeTerminal, installClaude } from "../support/claude";
import { type ModelRequest, ScriptedModel, type Step } from "../support/model";
import { Computer, pairedComputer } from "../support/remote/computer";
import type { Phone } from "../support/remote/phone";

// A user who answers, undoes, replies, types in Claude Code's terminal and quits or kills Pelko, in
// an order that a seed picks, from the driver and from the phone. After every step each text that
// the user marked is delivered to the model once, or on a card that the user can see, or still on
// its way, never both; a card that gives it back says why, and that reason is true of what the
// walk did. PELKO_WALK_SEED replays a walk; a failure names its seed.

const walks = 2;
const steps = 9;
/** Longer than Pelko's undo window. */
const pastTheUndoWindow = 5_500;

/** A small generator that a seed fixes, so that a walk can be replayed. */
function randomFrom(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = Math.imul(state ^ (state >>> 15), 1 | state);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4_294_967_296;
  };
  return {
    chance: (p: number) => next() < p,
    pick: <T>(choices: readonly T[]): T => choices[Math.floor(next() * choices.length)]!,
  };
}

/** What happened since a text was given, that a card may give as its reason. */
type Happened = "typed" | "answeredInItsWindow" | "stopped" | "pelkoClosed" | "archived";

/** The reasons that this walk can meet, and what must have happened for each to be true. */
const reasons: [string, Happened[]][] = [
  ["It was answered in its own window before your answer reached it.", ["answeredInItsWindow"]],
  ["Stopped before your note was sent.", ["stopped"]],
  ["Pelko closed before your reply was sent.", ["pelkoClosed"]],
  ["Pelko closed before it could confirm delivery.", ["pelkoClosed"]],
  ["Your reply was not sent because you typed in its window.", ["typed"]],
  ["Your reply was not picked up before you typed in its window.", ["typed"]],
  ["Its session moved on or stopped listening", ["typed", "answeredInItsWindow"]],
  ["It took the question back before your answer reached it.", ["answeredInItsWindow", "typed"]],
];

interface Marked {
  text: string;
  surface: "driver" | "phone";
  action: string;
  since: Set<Happened>;
  /** Refused when given, so that it stayed where it was typed. */
  refused: boolean;
  /** Undone, or let go with the notice that the user answered: the walk follows it no further. */
  settled: boolean;
  /** Undone from the surface that did not give it, which has no field that holds it. */
  undoneElsewhere: boolean;
}

/** The model: each prompt has the agent ask to make a file, and a refusal or a file ends the turn. */
function agentTurns(model: ScriptedModel) {
  let files = 0;
  const brain = (request: ModelRequest): Step => {
    const said = JSON.stringify(request.messages.at(-1)?.content ?? "");
    if (said.includes("the user has typed a reply")) return askForReply;
    if (said.includes("tool_result")) return { text: "Shall I go on?" };
    return { tool: "Bash", input: { command: `touch made-${++files}` } };
  };
  model.will(...Array.from({ length: 200 }, () => brain));
}

class Walk {
  readonly log: string[] = [];
  readonly marked: Marked[] = [];
  private words = 0;

  private constructor(
    readonly seed: number,
    readonly computer: Computer,
    readonly phone: Phone,
    readonly model: ScriptedModel,
    readonly claude: ClaudeTerminal,
    private readonly random: ReturnType<typeof randomFrom>,
  ) {}

  static async start(seed: number): Promise<Walk> {
    const model = await ScriptedModel.start();
    agentTurns(model);
    const { computer, phone } = await pairedComputer();
    installClaude(computer.home, model);
    // Claude Code reads its settings as it starts, so Pelko connects before.
    await computer.call("connect", { agents: ["claude"] });
    const claude = new ClaudeTerminal(computer.home, ["--permission-mode", "default", "Go on"]);
    const walk = new Walk(seed, computer, phone, model, claude, randomFrom(seed));
    await walk.computer.pelko.card({ kind: "permission" });
    return walk;
  }

  get pelko() {
    return this.computer.pelko;
  }

  /** The chat's cards that the user can answer, in the deck and put off. */
  async cards(): Promise<Card[]> {
    const state: AppState = await this.pelko.state();
    return [...state.deck, ...(state.skipped ?? [])];
  }

  async step(): Promise<void> {
    const { pick, chance } = this.random;
    const cards = await this.cards();
    const choices: (() => Promise<void>)[] = [() => this.waitOutTheUndoWindow()];
    if (cards.length)
      choices.push(
        () => this.answer(pick(cards)),
        () => this.answer(pick(cards)),
      );
    if (/1\. Yes/.test(this.claude.terminal.screen)) choices.push(() => this.allowInItsWindow());
    else choices.push(() => this.typeAPrompt());
    if (chance(0.15)) choices.push(() => this.restartPelko(chance(0.5) ? "SIGKILL" : undefined));
    await pick(choices)();
  }

  private async answer(card: Card): Promise<void> {
    const { pick, chance } = this.random;
    const action = pick(
      card.kind === "permission" ? ["deny", "stop", "primary"] : ["primary", "reply", "done"],
    );
    const surface = chance(0.5) ? "driver" : "phone";
    const marked: Marked | undefined = chance(card.allowNote ? 0.8 : 0.2)
      ? {
          text: `walk${this.seed}word${++this.words}end`,
          surface,
          action,
          since: new Set(),
          refused: false,
          settled: false,
          undoneElsewhere: false,
        }
      : undefined;
    const answer = { cardId: card.id, action, ...(marked && { note: marked.text }) };
    let refusal: string | undefined;
    if (surface === "driver") {
      refusal = await this.pelko.answer(card, action, answer).then(
        () => undefined,
        (error) => String(error.reason?.message ?? error.reason ?? error),
      );
    } else {
      const seen = (await this.phone.deckWhere()).deck.find(({ id }) => id === card.id);
      const ack = await this.phone.answer(answer, { revision: seen?.revision });
      refusal = ack.applied ? undefined : String(ack.note);
    }
    this.log.push(
      `${surface} answers "${action}" on "${card.title}"${marked ? ` with ${marked.text}` : ""}` +
        (refusal ? `, refused: ${refusal}` : ""),
    );
    // A notice that the user dealt with lets go of the words on it.
    if (!refusal) {
      for (const earlier of this.marked) {
        if (card.body?.includes(earlier.text)) earlier.settled = true;
      }
    }
    if (!marked) return;
    marked.refused = refusal !== undefined;
    if (action === "stop") marked.since.add("stopped");
    this.marked.push(marked);
    if (!refusal && chance(0.3)) await this.undo(marked, card.id);
  }

  /** The user takes the answer back, from either surface. The one that gave it keeps its words. */
  private async undo(marked: Marked, cardId: string): Promise<void> {
    const surface = this.random.chance(0.5) ? "driver" : "phone";
    const undone =
      surface === "driver"
        ? (await this.pelko.call<AppState>("undo")).deck.some(({ id }) => id === cardId)
        : (await this.phone.undo(cardId)).applied === true;
    this.log.push(`${surface} undoes it${undone ? "" : ", too late"}`);
    if (undone && surface === marked.surface) marked.settled = true;
    if (undone && surface !== marked.surface) marked.undoneElsewhere = true;
  }

  private async waitOutTheUndoWindow(): Promise<void> {
    this.log.push("the undo window ends");
    await new Promise((resolve) => setTimeout(resolve, pastTheUndoWindow));
  }

  private async allowInItsWindow(): Promise<void> {
    this.log.push("the user allows the call in Claude Code's own dialog");
    this.happened("answeredInItsWindow");
    await this.claude.terminal.type("1");
    await new Promise((resolve) => setTimeout(resolve, 1_000));
  }

  private async typeAPrompt(): Promise<void> {
    this.log.push("the user types a prompt in Claude Code's terminal");
    this.happened("typed");
    await this.claude.terminal.submit("Go on");
    await new Promise((resolve) => setTimeout(resolve, 1_000));
  }

  private async restartPelko(signal?: NodeJS.Signals): Promise<void> {
    this.log.push(signal ? "Pelko is killed and starts again" : "Pelko quits and starts again");
    this.happened("pelkoClosed");
    await this.computer.restart(undefined, signal);
    await this.computer.statusWhere({ state: "connected" });
  }

  private happened(what: Happened): void {
    for (const marked of this.marked) marked.since.add(what);
  }

  /** What breaks the invariant now, if anything. */
  async broken(): Promise<string | undefined> {
    const delivered = JSON.stringify(this.model.requests.at(-1)?.messages ?? []);
    const cards = await this.cards();
    const saved = this.computer.home.read(".pelko/state.json");
    for (const marked of this.marked) {
      const times = delivered.split(marked.text).length - 1;
      const shown = cards.filter((card) => `${card.title} ${card.body}`.includes(marked.text));
      const tell = (what: string) =>
        `${marked.text} (${marked.surface}, "${marked.action}"): ${what}; ` +
        `since it was given: ${[...marked.since].join(", ") || "nothing"}` +
        (shown[0] ? `\n  on the card: ${shown[0].title} ${shown[0].body}` : "");
      if (marked.refused) {
        if (times || shown.length) return tell("refused, yet it went on");
        continue;
      }
      if (times > 1) return tell(`delivered ${times} times`);
      const unconfirmed = shown.some(({ body }) => body?.includes("could confirm delivery"));
      if (times && shown.length && !unconfirmed) return tell("delivered and also given back");
      if (shown.length > 1) return tell("given back on several cards");
      if (!times && !shown.length && !saved.includes(marked.text) && !marked.settled) {
        return tell(
          marked.undoneElsewhere
            ? "known fault: an answer undone from the other surface keeps its words nowhere"
            : "lost: delivered to no agent, on no card and not on its way",
        );
      }
      const said = `${shown[0]?.title ?? ""} ${shown[0]?.body ?? ""}`;
      for (const [reason, trueAfter] of reasons) {
        if (said.includes(reason) && !trueAfter.some((what) => marked.since.has(what))) {
          return tell(`its card says "${reason}", which did not happen`);
        }
      }
    }
    return undefined;
  }
}

describe("with the real Claude Code, a random walk over what the user does", () => {
  const replay = process.env.PELKO_WALK_SEED;
  const seeds = replay
    ? [Number(replay)]
    : Array.from({ length: walks }, () => Math.floor(Math.random() * 2 ** 31));

  test.each(seeds)("keeps the user's words, walk %i", { timeout: 240_000 }, async (seed) => {
    const walk = await Walk.start(seed);
    for (let taken = 0; taken < steps; taken++) {
      await walk.step();
      // What the step set going settles first: a hook's answer, the agent's next request.
      await new Promise((resolve) => setTimeout(resolve, 1_500));
      const broken = await walk.broken();
      expect(broken, `walk ${seed} (PELKO_WALK_SEED=${seed}):\n${walk.log.join("\n")}`).toBe(
        undefined,
      );
    }
    if (process.env.PELKO_WALK_SHOW) console.log(`walk ${seed}:\n${walk.log.join("\n")}`);
  });
});
