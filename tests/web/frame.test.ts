import { expect, test, vi } from "vitest";
import { motionIsReduced, setReduce, ViewStore } from "../../app/web/src/frame/viewStore";

test("reduced motion can be asked for beside the system's setting, and marks the page", () => {
  const root = new Set<string>();
  vi.stubGlobal("document", {
    documentElement: {
      toggleAttribute: (name: string, on: boolean) =>
        void (on ? root.add(name) : root.delete(name)),
    },
  });
  let systemReduces = false;
  vi.stubGlobal("matchMedia", () => ({ matches: systemReduces }));

  expect([ViewStore.getState().reduce, motionIsReduced()]).toEqual([false, false]);
  setReduce(true);
  expect([ViewStore.getState().reduce, motionIsReduced(), [...root]]).toEqual([
    true,
    true,
    ["data-reduce"],
  ]);
  setReduce(false);
  systemReduces = true;
  expect([ViewStore.getState().reduce, motionIsReduced(), [...root]]).toEqual([false, true, []]);
});
