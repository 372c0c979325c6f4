import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";
import { confusables } from "./confusables";
import { topLevelNames } from "./topLevelNames";

export default defineConfig({
  root: import.meta.dirname,
  plugins: [react(), topLevelNames(), confusables()],
  build: {
    outDir: "../../build/web",
    emptyOutDir: true,
    target: "safari16",
    // The page is served from the program's own memory, so one large script costs nothing.
    chunkSizeWarningLimit: 1024,
    assetsInlineLimit: 0,
  },
});
