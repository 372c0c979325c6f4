import { defineConfig } from "vitest/config";

// The limits are generous because the tests start real programs, often on a busy machine.
export default defineConfig({
  test: {
    root: import.meta.dirname,
    include: ["**/*.test.ts"],
    // Fails each test that leaves a process or a mount behind.
    setupFiles: ["support/setup.ts"],
    testTimeout: 180_000,
    hookTimeout: 60_000,
    expect: { poll: { timeout: 60_000, interval: 25 } },
    maxWorkers: 3,
  },
});
