import { defineConfig } from "vitest/config";
import { topLevelNames } from "../../app/web/topLevelNames";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  plugins: [topLevelNames()],
  test: { root: import.meta.dirname, testTimeout: 60_000, maxWorkers: 2, restoreMocks: true },
});
