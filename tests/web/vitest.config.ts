import { defineConfig } from "vitest/config";

export default defineConfig({
  esbuild: { jsx: "automatic" },
  test: { root: import.meta.dirname, testTimeout: 60_000, maxWorkers: 2, restoreMocks: true },
});
