import type { Answer, Settings, SetupDestination } from "../backend/records";
import { isOneOf } from "../lib/data";
import { isSetup } from "../deck/cards";
import { setupCardIds } from "../setup/steps";
import { setupCards } from "./cards";
import { tellAgent } from "./chatCommands";
import { remoteStatusOf } from "./remoteCommands";
import type { Commands, Context, World } from "./world";

const undoWindowMs = 5000;

function applySetupAnswer(world: World, { cardId, action, optionIds = [] }: Answer): void {
  if (action === "primary" && cardId === setupCardIds.connect) {
    for (const agent of world.agents) agent.connected ||= isOneOf(optionIds, agent.agent);
  }
  if (action === "primary" && cardId === setupCardIds.close) {
    Object.assign(world.settings, {
      launchAtLogin: optionIds.includes("launchAtLogin"),
      edgeTab: optionIds.includes("edgeTab"),
    });
  }
  world.settings.setupDone = !world.deck.some(isSetup);
}

export function deckCommands(context: Context): Commands {
  const { world, emit, later } = context;
  return {
    get_state() {},

    answer({ answer }: { answer: Answer }) {
      const card = world.deck.find(({ id }) => id === answer.cardId);
      if (!card) return;
      world.deck = world.deck.filter((other) => other !== card);
      world.answeredToday++;
      if (isSetup(card)) applySetupAnswer(world, answer);
      else if (answer.action === "skip") world.skipped.push({ ...card, returnAt: answer.returnAt });

      let undone = false;
      const undo = (world.undo = () => {
        undone = true;
        // As the core does: what the answer said comes back as the card's draft.
        const note = answer.note?.trim();
        world.deck.unshift(note ? { ...card, draft: note } : card);
        world.skipped = world.skipped.filter(({ id }) => id !== card.id);
        world.answeredToday--;
      });
      later(undoWindowMs, () => {
        if (world.undo === undo) world.undo = undefined;
        const session = world.sessions.find(({ id }) => id === card.sessionId);
        if (!undone && session && answer.note) tellAgent(context, session, answer.note);
      });
    },
    undo() {
      world.undo?.();
      world.undo = undefined;
    },
    return_skipped() {
      world.deck.push(...world.skipped.splice(0).map((card) => ({ ...card, returnAt: undefined })));
    },

    set_settings({ settings, base }: { settings: Settings; base?: Settings }) {
      // As the core does: of a copy, only what it changed; the routines' card modes never.
      const changed = Object.entries(settings).filter(
        ([name, value]) =>
          name !== "routineCards" && (!base || base[name as keyof Settings] !== value),
      );
      world.settings = { ...world.settings, ...Object.fromEntries(changed) };
      world.settings.setupDone ||= settings.setupDone;
      emit("remote_changed", remoteStatusOf(world));
    },
    begin_setup({ destination = "both" }: { destination?: SetupDestination }) {
      world.deck = setupCards(destination, world.agents);
    },
    finish_phone_only({
      launchAtLogin = world.settings.launchAtLogin,
    }: {
      launchAtLogin?: boolean;
    }) {
      if (!world.settings.setupDone) throw "Finish setting up Pelko first.";
      if (!world.devices.some(({ kind }) => kind === "phone"))
        throw "Pair a phone in Settings before closing this window.";
      Object.assign(world.settings, { launchAtLogin, edgeTab: false, notifications: false });
    },
  };
}
