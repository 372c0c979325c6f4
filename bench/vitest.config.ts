import { defineConfig } from "vitest/config";
import { confusables } from "../app/web/confusables";
import { topLevelNames } from "../app/web/topLevelNames";

// Each benchmark is written as a test, for the sake of the system tests' support, and runs alone.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  plugins: [topLevelNames(), confusables()],
  test: {
    root: import.meta.dirname,
    include: ["**/*.bench.{ts,tsx}"],
    fileParallelism: false,
    testTimeout: 600_000,
    hookTimeout: 60_000,
    expect: { poll: { timeout: 60_000, interval: 25 } },
    reporters: [["dot", { summary: false }]],
  },
});
