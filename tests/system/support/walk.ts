// A user who answers, undoes, replies, writes to the chat from its view or queues words for it,
// archives, works in the agent's own window and quits or kills Pelko, in an order that a seed
// picks, from the driver and from the phone. After every step each text that the user marked is
// delivered to the model once, or on a card that the user can see, or still on its way, never
// both; a card that gives it back says why, and that reason is true of what the walk did.
// PELKO_WALK_SEED replays a walk, PELKO_WALK_COUNT sets how many new walks a run takes and
// PELKO_WALK_STEPS how long each is, PELKO_WALK_SHOW prints the steps of one that passes, and a
// failure names its seed.
import { expect } from "vitest";
import type { Answer, AppState, Card } from "../../../app/web/src/backend/records";
import type { ScriptedModel } from "./model";
import { type Computer, pairedComputer } from "./remote/computer";
import type { Phone } from "./remote/phone";

/** Longer than Pelko's undo window. */
const pastTheUndoWindow = 5_500;
/** The longest that one step may take: its waits for cards and for the phone give up within it. */
const stepLimit = 75_000;
/** Time for what a step set going to settle: a hook's answer, the agent's next request. */
const settling = 1_500;
/** How long words may seem out of place before that counts, on a busy machine. */
const settlingAtMost = 15_000;

/** A small generator that a seed fixes, so that a walk can be replayed. */
export function randomFrom(seed: number) {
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

type Random = ReturnType<typeof randomFrom>;

/** How a step names the chat that it acts on, so that a printed walk tells its chats apart. */
const inChat = (sessionId?: string) => (sessionId ? `[${sessionId.slice(0, 8)}] ` : "");

/** What happened since a text was given, that a card may give as its reason. */
export type Happened =
  | "typed"
  | "answeredInItsWindow"
  | "stopped"
  | "agentEnded"
  | "pelkoClosed"
  | "archived"
  /** The user stopped the agent's turn in its own window, as Ctrl+C stops `codex exec`. */
  | "stoppedInItsWindow"
  /** The user had typed in the agent's window before the words were given: it waits no more. */
  | "typedBefore"
  /** The user's message to the chat went in place of the answers that were waiting. */
  | "messaged";

/** The reasons that a walk can meet, and what must have happened for each to be true. */
const reasons: [string, Happened[]][] = [
  // The agent runs with a key in every walk.
  ["Claude Code is not logged in.", []],
  ["It was answered in its own window before your answer reached it.", ["answeredInItsWindow"]],
  ["Stopped before your note was sent.", ["stopped"]],
  ["You sent a message in its place, so this answer was not sent.", ["messaged"]],
  ["You sent a message before you answered this card.", ["messaged"]],
  ["Pelko closed before your reply was sent.", ["pelkoClosed"]],
  ["Pelko closed before it could confirm delivery.", ["pelkoClosed"]],
  ["Your reply was not sent because you typed in its window.", ["typed"]],
  ["Your reply was not picked up before you typed in its window.", ["typed"]],
  [
    "Its session moved on or stopped listening",
    ["typed", "typedBefore", "answeredInItsWindow", "agentEnded", "stoppedInItsWindow"],
  ],
  [
    "It took the question back before your answer reached it.",
    ["answeredInItsWindow", "typed", "stoppedInItsWindow"],
  ],
  ["The session ended before", ["agentEnded"]],
  // Pelko's own run of the agent ends out of turn only as Pelko does.
  ["Claude Code stopped during the turn.", ["pelkoClosed"]],
  ["Claude Code stopped before it could start.", ["pelkoClosed"]],
  // The scripted models ask for every reply that they are told of.
  [
    "It ended its turn without picking up your reply.",
    ["stopped", "stoppedInItsWindow", "answeredInItsWindow", "typed", "agentEnded"],
  ],
  [
    "The turn ended before Codex picked up your message.",
    ["agentEnded", "typed", "stoppedInItsWindow"],
  ],
  [
    "It stopped waiting before your answer reached it.",
    ["answeredInItsWindow", "typed", "stoppedInItsWindow"],
  ],
  [
    "I can't reach this session from here.",
    ["typedBefore", "typed", "answeredInItsWindow", "agentEnded", "pelkoClosed"],
  ],
];

/** Words that a walk follows. */
interface Marked {
  text: string;
  surface: "driver" | "phone";
  action: string;
  since: Set<Happened>;
  /** Refused when given, so that it stayed where it was typed. */
  refused: boolean;
  /** Undone, or let go with the notice that the user answered: the walk follows it no further. */
  settled: boolean;
}

/** What the user can do in the agent's own window, and what that does to the user's words. */
export interface OwnStep {
  name: string;
  /** What it does to the words given before it; a step may do more than one thing, in order. */
  happened?: Happened | Happened[];
  /**
   * It ends the agent's turn without a hook that tells Pelko: words given after it, until the user
   * next acts in the agent's window, meet a session that has stopped listening for them.
   */
  endsTurnUntold?: boolean;
  run: () => Promise<unknown>;
}

/** The agent that a walk drives, run against the walk's scripted model in the computer's home. */
export interface WalkedAgent {
  /** What the user can do in the agent's own window now, as well as kill it. */
  ownSteps(): OwnStep[];
  /** Kills the agent, where it runs, and starts it again where the user would. */
  killed(): OwnStep | undefined;
  /**
   * The chat that the agent runs in its own window now, if it runs one: the chat of an agent that
   * ended stays without one until the user takes it up again there, as another chat goes on.
   */
  chat?(): string | undefined;
  /** The permission card's answers that the walk tries. */
  permissionAnswers: string[];
  /** The answers of a permission card that allow more than its one call, given now and then. */
  widerAllows?: string[];
  /** The user may go on in the agent's own window while Pelko is closed. */
  worksWhilePelkoIsClosed?: boolean;
  /** What the model heard in each of its requests, where delivered words show. */
  heard(): string[];
  /**
   * Whether the agent's own history of its chats holds the text as words that it took: an agent
   * killed or quit once it took them, and before it asked its model with them, keeps them there for
   * its chat's next turn.
   */
  took?(text: string): boolean;
  /**
   * Whether the agent wrote the text anywhere in its own history of its chats, where `took` tells
   * too little: only words that it lacks count, as an agent killed after it asked its model with
   * them, and before it wrote them down, goes on without them.
   */
  wrote?(text: string): boolean;
  /**
   * The texts that the agent keeps in a queue of its own for the chat's next run, as Codex's queue
   * does while the Codex in its terminal is stopped or closed: they are on their way.
   */
  queued?(): string[];
  /**
   * What the user does now and then beside the walk's steps that leaves the agent as it was, such
   * as opening its chat in a second window and leaving it there.
   */
  aside?(): OwnStep | undefined;
}

export class Walk {
  readonly log: string[] = [];
  private readonly marked: Marked[] = [];
  private words = 0;
  /** The chats that the user archived, to bring back. */
  private readonly archived = new Set<string>();
  /** The user has typed in the agent's window. */
  private typed = false;
  /** The agent was killed, and the user has not started it again since. */
  private agentDown = false;
  /** The chats whose agent was killed, and that the user has not taken up again in its window. */
  private readonly endedChats = new Set<string>();
  /** The user stopped the chat, and its agent has done nothing in its window since. */
  private stopStands = false;
  /** What the user did in the agent's window that ended its turn, as long as that stands. */
  private endedTurn: Happened[] = [];
  private readonly random: Random;
  /**
   * Picks the messages that the user writes between the steps, apart from the steps' own choices,
   * so that a seed that once found a road still takes it until a message changes the deck.
   */
  private readonly between: Random;
  /** Picks the options of the answers, apart from the steps, for the same reason. */
  private readonly picking: Random;
  /** Picks when an allow reaches further than its call, apart from the rest, for the same reason. */
  private readonly widening: Random;
  /** Picks what the user does while Pelko is closed, apart from the rest, for the same reason. */
  private readonly meanwhile: Random;
  /** Picks whether the user takes an archive back at once, for the same reason. */
  private readonly undoing: Random;
  /** Picks when the user does something beside the steps, for the same reason. */
  private readonly besides: Random;
  /** Picks the words that the user queues for the chat, apart from the rest, for the same reason. */
  private readonly queueing: Random;
  /** Picks when the user puts a finished card off rather than deal with it, for the same reason. */
  private readonly puttingOff: Random;

  private constructor(
    readonly seed: number,
    readonly computer: Computer,
    readonly phone: Phone,
    readonly agent: WalkedAgent,
  ) {
    this.random = randomFrom(seed);
    this.between = randomFrom(seed ^ 0x5bd1e995);
    this.picking = randomFrom(seed ^ 0x27d4eb2f);
    this.widening = randomFrom(seed ^ 0x165667b1);
    this.meanwhile = randomFrom(seed ^ 0x61c88647);
    this.undoing = randomFrom(seed ^ 0x165667b1);
    this.besides = randomFrom(seed ^ 0x9e3779b9);
    this.queueing = randomFrom(seed ^ 0x85ebca6b);
    this.puttingOff = randomFrom(seed ^ 0xc2b2ae35);
  }

  /** Pairs a phone with a new computer, and has `agent` take its first turn there. */
  static async start(
    seed: number,
    model: ScriptedModel,
    agentIn: (computer: Computer, model: ScriptedModel) => Promise<WalkedAgent>,
  ): Promise<Walk> {
    const { computer, phone } = await pairedComputer();
    // Its first turn comes to a permission card.
    const agent = await agentIn(computer, model);
    await computer.pelko.card({ kind: "permission" });
    return new Walk(seed, computer, phone, agent);
  }

  /**
   * Takes `walkSteps` steps, or PELKO_WALK_STEPS, and after each expects the invariant to hold.
   * `besides` has the user queue words and do what the agent offers beside the steps, now and then;
   * a walk found before the user did keeps its road without.
   */
  async run(walkSteps: number, besides = true): Promise<void> {
    const steps = Number(process.env.PELKO_WALK_STEPS || walkSteps);
    for (let taken = 0; taken < steps; taken++) {
      await this.boundedStep();
      if (this.between.chance(0.2)) await this.boundedStep(() => this.message());
      if (besides && this.queueing.chance(0.15)) await this.boundedStep(() => this.followUp());
      const aside = besides && this.besides.chance(0.15) ? this.agent.aside?.() : undefined;
      if (aside) await this.boundedStep(() => this.beside(aside));
      await new Promise((resolve) => setTimeout(resolve, settling));
      // Words between two places, read by a hook but not yet sent to the model, settle soon.
      const settled = Date.now() + settlingAtMost;
      let broken = await this.broken();
      while (broken && Date.now() < settled) {
        await new Promise((resolve) => setTimeout(resolve, 250));
        broken = await this.broken();
      }
      expect(broken, `${this.told()}\n${this.log.join("\n")}`).toBe(undefined);
    }
    if (process.env.PELKO_WALK_SHOW) console.log(`walk ${this.seed}:\n${this.log.join("\n")}`);
  }

  /** How a failure names the walk, and how to take it again. */
  private told(): string {
    const steps = process.env.PELKO_WALK_STEPS;
    const longer = steps ? ` PELKO_WALK_STEPS=${steps}` : "";
    return `walk ${this.seed} (replay with PELKO_WALK_SEED=${this.seed}${longer}):`;
  }

  /** A step that fails, or does not end in time, fails with the steps that led to it. */
  private async boundedStep(step = () => this.step()): Promise<void> {
    let timer: NodeJS.Timeout | undefined;
    const late = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error("the step took too long")), stepLimit);
    });
    try {
      await Promise.race([step(), late]);
    } catch (error) {
      throw new Error(`${this.told()}\n${this.log.join("\n")}\n${String(error)}`);
    } finally {
      clearTimeout(timer);
    }
  }

  private get pelko() {
    return this.computer.pelko;
  }

  /** The cards that the user can answer, in the deck and put off. */
  private async cards(): Promise<Card[]> {
    const state: AppState = await this.pelko.state();
    return [...state.deck, ...(state.skipped ?? [])];
  }

  private async step(): Promise<void> {
    const { pick, chance } = this.random;
    const cards = await this.cards();
    const choices: (() => Promise<void>)[] = [() => this.waitOutTheUndoWindow()];
    if (cards.length)
      choices.push(
        () => this.answer(pick(cards)),
        () => this.answer(pick(cards)),
      );
    for (const own of this.agent.ownSteps()) choices.push(() => this.take(own));
    const killed = this.agent.killed();
    if (killed && chance(0.3)) choices.push(() => this.take(killed));
    if (chance(0.15)) choices.push(() => this.restartPelko(chance(0.5) ? "SIGKILL" : undefined));
    if (chance(0.2)) choices.push(() => this.archive(cards));
    if (this.archived.size && chance(0.6)) choices.push(() => this.unarchive());
    if (chance(0.2)) choices.push(() => this.stop(cards));
    await pick(choices)();
  }

  /** A request of the window, or of the phone: its refusal, if it was refused, or its result. */
  private async request(
    surface: "driver" | "phone",
    method: string,
    args: Record<string, unknown>,
  ): Promise<{ refusal?: string; result?: unknown }> {
    if (surface === "phone") {
      const reply = await this.phone.request({ method, ...args });
      return reply.ok ? { result: reply.result } : { refusal: String(reply.error) };
    }
    return this.pelko.call(method, args).then(
      (result) => ({ result }),
      (error) => ({ refusal: String(error.reason?.message ?? error.reason ?? error) }),
    );
  }

  private surface(): "driver" | "phone" {
    return this.random.chance(0.5) ? "driver" : "phone";
  }

  private async take(own: OwnStep, when = ""): Promise<void> {
    this.log.push(`${when}${own.name}`);
    const happened = [own.happened ?? []].flat();
    const chat = this.agent.chat?.();
    if (chat && happened.includes("agentEnded")) this.endedChats.add(chat);
    // Whatever else the user does in the agent's window starts it again, or finds it running.
    this.agentDown = happened.includes("agentEnded");
    this.stopStands = false;
    this.endedTurn = own.endsTurnUntold ? happened : [];
    for (const what of happened) this.happened(what);
    await own.run();
    const takenUp = this.agent.chat?.();
    if (takenUp) this.endedChats.delete(takenUp);
  }

  /** What the user does beside the steps changes nothing that the walk follows. */
  private async beside(own: OwnStep): Promise<void> {
    this.log.push(own.name);
    await own.run();
  }

  private async answer(card: Card): Promise<void> {
    const { pick, chance } = this.random;
    const action = this.putOff(card, this.widened(card, pick(this.answersOn(card))));
    const surface = chance(0.5) ? "driver" : "phone";
    const marked: Marked | undefined = chance(card.allowNote ? 0.8 : 0.2)
      ? {
          text: `walk${this.seed}word${++this.words}end`,
          ...{ surface, action, refused: false, settled: false },
          since: this.givenAfter(card.sessionId),
        }
      : undefined;
    const answer = {
      cardId: card.id,
      action,
      ...this.choicesFor(card, action),
      ...(marked && { note: marked.text }),
    };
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
      `${inChat(card.sessionId)}${surface} answers "${action}"` +
        (answer.optionIds ? ` choosing ${answer.optionIds}` : "") +
        ` on "${card.title}"${marked ? ` with ${marked.text}` : ""}` +
        (refusal ? `, refused: ${refusal}` : ""),
    );
    // A notice that the user dealt with lets go of the words on it; one put off keeps them.
    if (!refusal && action !== "skip") {
      for (const earlier of this.marked) {
        if (`${card.body} ${card.draft}`.includes(earlier.text)) earlier.settled = true;
      }
    }
    if (!marked) {
      if (!refusal) this.answerWent(action);
      return;
    }
    marked.refused = refusal !== undefined;
    if (action === "stop") marked.since.add("stopped");
    this.marked.push(marked);
    if (refusal) return;
    // The agent may end while the undo window still holds the answer.
    const killed = this.agent.killed();
    if (chance(0.3)) {
      if (!(await this.undo(card.id))) this.answerWent(action);
    } else if (killed && chance(0.25)) {
      await this.take(killed);
    } else {
      this.answerWent(action);
    }
  }

  /**
   * The answers that the walk tries on a card, as many for every kind of card, so that the seed of
   * a walk picks the same steps whatever card it meets: a question is answered, put off or turned
   * down, and a finished card is done or replied to (and now and then put off).
   */
  private answersOn(card: Card): string[] {
    if (card.kind === "permission") return this.agent.permissionAnswers;
    return card.kind === "question" ? ["primary", "skip", "deny"] : ["primary", "reply", "done"];
  }

  /** An allow of a permission card that now and then allows the same calls from then on. */
  private widened(card: Card, action: string): string {
    const wider = this.agent.widerAllows ?? [];
    if (card.kind !== "permission" || action !== "primary" || !wider.length) return action;
    return this.widening.chance(0.3) ? this.widening.pick(wider) : action;
  }

  /** Now and then a finished card is put off for later rather than done with. */
  private putOff(card: Card, action: string): string {
    if (card.kind !== "finished" || action !== "done") return action;
    return this.puttingOff.chance(0.4) ? "skip" : action;
  }

  /** What the user picks with an answer: one of the card's options, or the time to put it off. */
  private choicesFor(card: Card, action: string): Partial<Answer> {
    if (action === "skip") return { returnAt: new Date(Date.now() + 3_600_000).toISOString() };
    const options = card.options ?? [];
    if (action !== "primary" || !options.length || !this.picking.chance(0.6)) return {};
    return { optionIds: [this.picking.pick(options).id] };
  }

  /** A deny that stops the agent stops the chat, as its Stop button does. */
  private answerWent(action: string): void {
    if (action !== "stop") return;
    this.happened("stopped");
    this.stopStands = true;
  }

  /** The user takes the answer back, from either surface: the card comes back with its draft. */
  private async undo(cardId: string): Promise<boolean> {
    const surface = this.random.chance(0.5) ? "driver" : "phone";
    const undone =
      surface === "driver"
        ? (await this.pelko.call<AppState>("undo")).deck.some(({ id }) => id === cardId)
        : (await this.phone.undo(cardId)).applied === true;
    this.log.push(`${surface} undoes it${undone ? "" : ", too late"}`);
    return undone;
  }

  private async waitOutTheUndoWindow(): Promise<void> {
    this.log.push("the undo window ends");
    await new Promise((resolve) => setTimeout(resolve, pastTheUndoWindow));
  }

  private async restartPelko(signal?: NodeJS.Signals): Promise<void> {
    this.log.push(signal ? "Pelko is killed and starts again" : "Pelko quits and starts again");
    this.happened("pelkoClosed");
    await this.computer.restart(() => this.whilePelkoIsClosed(), signal);
    await this.computer.statusWhere({ state: "connected" });
  }

  /** Now and then the user works in the agent's own window, or ends the agent, meanwhile. */
  private async whilePelkoIsClosed(): Promise<void> {
    if (!this.agent.worksWhilePelkoIsClosed || !this.meanwhile.chance(0.4)) return;
    // The agent's hooks that waited learn that Pelko went, and its window shows what it asks.
    await new Promise((resolve) => setTimeout(resolve, settling));
    const killed = this.agent.killed();
    const steps = [...this.agent.ownSteps(), ...(killed ? [killed] : [])];
    await this.take(this.meanwhile.pick(steps), "while Pelko is closed, ");
  }

  /** The user archives the chat of one of the cards, with that card as the one seen. */
  private async archive(cards: Card[]): Promise<void> {
    const card = cards.find(({ sessionId }) => sessionId);
    if (!card?.sessionId) return;
    const surface = this.surface();
    const expectedCard = { id: card.id, createdAt: card.createdAt };
    const { refusal, result } = await this.request(surface, "set_archived", {
      sessionId: card.sessionId,
      archived: true,
      expectedCard,
    });
    this.log.push(`${surface} archives the chat${refusal ? `, refused: ${refusal}` : ""}`);
    if (refusal) return;
    this.happened("archived");
    this.archived.add(card.sessionId);
    // The archive offers its undo for a moment, as its notice in the window does.
    const undoId = typeof result === "string" ? result : (result as { undoId?: string })?.undoId;
    if (undoId && this.undoing.chance(0.4)) await this.undoArchive(card.sessionId, undoId);
  }

  /** The user takes the archive back at once, from either surface: the chat's card comes back. */
  private async undoArchive(sessionId: string, undoId: string): Promise<void> {
    const surface = this.undoing.chance(0.5) ? "driver" : "phone";
    const args = { sessionId, archived: false, undoId };
    const { refusal } = await this.request(surface, "set_archived", args);
    this.log.push(`${surface} undoes the archive${refusal ? `, refused: ${refusal}` : ""}`);
    if (!refusal) this.archived.delete(sessionId);
  }

  /** The user brings an archived chat back, from the archive's list. */
  private async unarchive(): Promise<void> {
    const sessionId = this.random.pick([...this.archived]);
    const surface = this.surface();
    const { refusal } = await this.request(surface, "set_archived", { sessionId, archived: false });
    this.log.push(`${surface} unarchives the chat${refusal ? `, refused: ${refusal}` : ""}`);
    if (!refusal) this.archived.delete(sessionId);
  }

  /** The user stops the chat of one of the cards, as its Stop button does. */
  private async stop(cards: Card[]): Promise<void> {
    const sessionId = cards.find((card) => card.sessionId)?.sessionId;
    if (!sessionId) return;
    const surface = this.surface();
    const { refusal } = await this.request(surface, "stop_session", { sessionId });
    this.log.push(`${surface} stops the chat${refusal ? `, refused: ${refusal}` : ""}`);
    if (refusal) return;
    this.happened("stopped");
    this.stopStands = true;
  }

  /**
   * The user writes to the chat of one of the cards from its view, for its next step or to stop it
   * with, from either surface.
   */
  private async message(): Promise<void> {
    const marked = await this.writeToChat(this.between, "sends the message", (chance) => {
      const mode = chance(0.3) ? "interrupt" : "next_step";
      const args = (text: string) => ({ text, mode });
      return { kind: "message", how: mode, method: "send_message", args };
    });
    if (marked?.action.endsWith("(interrupt)")) marked.since.add("stopped");
  }

  /**
   * The user queues words for the chat of one of the cards, for its next step or for once it has
   * finished, from either surface, as the composer's queue does.
   */
  private async followUp(): Promise<void> {
    await this.writeToChat(this.queueing, "queues", (chance) => {
      const timing = chance(0.5) ? "when_finished" : "next_step";
      const args = (text: string) => ({ action: { kind: "add", text, timing } });
      return { kind: "follow-up", how: timing, method: "follow_up", args };
    });
  }

  /**
   * New words for the chat of one of the cards, from the surface that `random` picks, sent as
   * `choose` picks then: by `method`, with the arguments that `args` makes of them.
   */
  private async writeToChat(
    random: Random,
    does: string,
    choose: (chance: Random["chance"]) => {
      kind: string;
      how: string;
      method: string;
      args: (text: string) => Record<string, unknown>;
    },
  ): Promise<Marked | undefined> {
    const sessionId = (await this.cards()).find((card) => card.sessionId)?.sessionId;
    if (!sessionId) return undefined;
    const surface = random.chance(0.5) ? "driver" : "phone";
    const { kind, how, method, args } = choose(random.chance);
    const text = `walk${this.seed}word${++this.words}end`;
    const marked: Marked = {
      ...{ text, surface, action: `${kind} (${how})`, settled: false },
      since: this.givenAfter(sessionId),
      refused: false,
    };
    const { refusal } = await this.request(surface, method, { sessionId, ...args(text) });
    this.log.push(
      `${inChat(sessionId)}${surface} ${does} ${text} (${how})` +
        (refusal ? `, refused: ${refusal}` : ""),
    );
    marked.refused = refusal !== undefined;
    if (!marked.refused) this.happened("messaged");
    this.marked.push(marked);
    return marked;
  }

  /**
   * What had happened already, as words are given to the chat of `sessionId`, that a card may give
   * as its reason.
   */
  private givenAfter(sessionId?: string): Set<Happened> {
    const since = new Set<Happened>(this.typed ? ["typedBefore"] : []);
    // Words given to an agent that is not running, or to a chat that it no longer runs, come back
    // as its session has ended.
    if (this.agentDown || (sessionId && this.endedChats.has(sessionId))) since.add("agentEnded");
    // Words given to a chat that the user stopped meet that stop first.
    if (this.stopStands) since.add("stopped");
    // Words given to a turn that ended in the agent's window, before Pelko could learn of it, find
    // no hook that listens.
    for (const what of this.endedTurn) since.add(what);
    return since;
  }

  private happened(what: Happened): void {
    if (what === "typed") this.typed = true;
    for (const marked of this.marked) marked.since.add(what);
  }

  /** What breaks the invariant now, if anything. */
  private async broken(): Promise<string | undefined> {
    const heard = this.agent.heard();
    const state: AppState = await this.pelko.state();
    const cards = [...state.deck, ...(state.skipped ?? [])];
    const saved = this.computer.home.read(".pelko/state.json");
    // The chats' queues show what waits in them, and what Pelko could not confirm it sent.
    const followUps = state.sessions.flatMap(({ followUps }) => followUps?.items ?? []);
    const waiting = followUps.filter(({ status }) => status !== "unconfirmed");
    const queued = [...(this.agent.queued?.() ?? []), ...followUps.map(({ text }) => text)];
    for (const marked of this.marked) {
      // Each request has the whole conversation of its chat.
      const heardTimes = Math.max(0, ...heard.map((said) => said.split(marked.text).length - 1));
      // How soon an agent asks its model after it took an answer is up to the machine's load.
      const tookBeforeItEnded =
        marked.since.has("agentEnded") && this.agent.took?.(marked.text) === true;
      const isQueued = queued.some((text) => text.includes(marked.text));
      const times = heardTimes || (tookBeforeItEnded || isQueued ? 1 : 0);
      // A card shows the words in its text, or as the draft that every surface puts in its note.
      const shown = cards.filter((card) =>
        `${card.title} ${card.body} ${card.draft ?? ""}`.includes(marked.text),
      );
      const tell = (what: string) =>
        `${marked.text} (${marked.surface}, "${marked.action}"): ${what}; ` +
        `since it was given: ${[...marked.since].join(", ") || "nothing"}` +
        (shown[0] ? `\n  on the card: ${shown[0].title} ${shown[0].body}` : "");
      if (marked.refused) {
        if (times || shown.length) return tell("refused, yet it went on");
        continue;
      }
      if (times > 1) return tell(`delivered ${times} times`);
      if (heardTimes && waiting.some(({ text }) => text.includes(marked.text)))
        return tell("delivered, and still waiting in the chat's queue to be sent");
      // The notice of a kill says so in its title.
      const unconfirmed = shown.some(({ title, body }) =>
        `${title} ${body}`.includes("could confirm delivery"),
      );
      // An agent killed after it asked its model with the words, and before it wrote them in its
      // history, goes on without them: they come back.
      const lostWithTheAgent =
        heardTimes > 0 &&
        marked.since.has("agentEnded") &&
        (this.agent.wrote ?? this.agent.took)?.(marked.text) === false;
      if (times && shown.length && !unconfirmed && !lostWithTheAgent)
        return tell("delivered and also given back");
      if (shown.length > 1) return tell("given back on several cards");
      if (!times && !shown.length && !saved.includes(marked.text) && !marked.settled) {
        return tell("lost: delivered to no agent, on no card and not on its way");
      }
      // A draft is the user's own, and gives no reason.
      if (shown[0]?.draft?.includes(marked.text)) continue;
      const said = `${shown[0]?.title ?? ""} ${shown[0]?.body ?? ""}`;
      for (const [reason, trueAfter] of reasons) {
        if (!said.includes(reason) || trueAfter.some((what) => marked.since.has(what))) continue;
        return tell(`its card says "${reason}", which did not happen`);
      }
    }
    return undefined;
  }
}

/**
 * The seeds of the walks to take: the one to replay; else the fixed ones, walks that once found a
 * road that lost words, and `count` new ones, or as many as PELKO_WALK_COUNT says.
 */
export function walkSeeds(count: number, fixed: number[] = []): number[] {
  const replay = process.env.PELKO_WALK_SEED;
  if (replay) return [Number(replay)];
  const walks = Number(process.env.PELKO_WALK_COUNT || count);
  return [...fixed, ...Array.from({ length: walks }, () => Math.floor(Math.random() * 2 ** 31))];
}
