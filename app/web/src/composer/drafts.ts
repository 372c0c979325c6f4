/** What the user has written but not sent. It outlives the screen, though not the window. */
import { create } from "zustand";
import type { LaunchForm } from "../launcher/launch";

export interface Draft {
  text: string;
  files: File[];
  error: string;
  sending: boolean;
  /** What the user has changed on the new chat screen. */
  launch?: Partial<LaunchForm>;
}

export const emptyDraft: Draft = {
  text: "",
  files: [],
  error: "",
  sending: false,
  launch: undefined,
};

export const DraftStore = create<Record<string, Draft>>(() => ({}));

export const readDraft = (key: string) => DraftStore.getState()[key] ?? emptyDraft;

export function editDraft(key: string, changes: Partial<Draft>): void {
  const { [key]: held = emptyDraft, ...others } = DraftStore.getState();
  const draft = { ...held, ...changes };
  const isEmpty =
    !draft.text && draft.files.length === 0 && !draft.error && !draft.sending && !draft.launch;
  DraftStore.setState(isEmpty ? others : { ...others, [key]: draft }, true);
}

export function useDraft(key: string): Draft {
  return DraftStore((drafts) => drafts[key] ?? emptyDraft);
}

export const hasContent = ({ text, files }: Draft) => text.trim() !== "" || files.length > 0;
