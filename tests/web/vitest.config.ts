import { defineConfig } from "vitest/config";
import { confusables } from "../../app/web/confusables";
import { topLevelNames } from "../../app/web/topLevelNames";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  plugins: [topLevelNames(), confusables()],
  test: { root: import.meta.dirname, testTimeout: 60_000, maxWorkers: 2, restoreMocks: true },
});
