import { defineConfig } from "vitest/config";
import { entryScriptFirstPlugin } from "./build_plugins/entry_script_first";
import { lucideIconBuilder } from "./build_plugins/lucide_icon_builder";
import { quotedStrings } from "./build_plugins/quoted_strings";

// The build output is embedded into tarn-ide and served from its own scheme,
// so asset paths stay relative to the entry document. "react" and "react-dom"
// are Preact's compatibility layer (aliased in package.json): the renderer is
// a tenth of React DOM's size, and the page parses it at every start.
export default defineConfig({
  base: "./",
  plugins: [lucideIconBuilder(), quotedStrings(), entryScriptFirstPlugin()],
  build: {
    outDir: "dist", emptyOutDir: true, target: "es2022",
    // The engine preloads modules itself: no polyfill for that runs at start.
    modulePreload: { polyfill: false },
    // ASCII only: WebKit holds a script with any other character as 16-bit
    // text, and the entry chunk then parses markedly slower at start.
    rolldownOptions: { output: { charset: "ascii" } },
  },
  // Generous limits: the suite shares the machine with the C++ tests. Under
  // ctest it runs as many workers as the processors ctest sets aside for it
  // (ui/CMakeLists.txt); alone, a worker per core: the default leaves one
  // idle, which on a two-core machine runs the files one at a time while much
  // of each file's time is waiting. Worker threads rather than processes: each
  // file still gets a fresh page, and the suite costs a fifth less. A page
  // costs a file about half a second to load, so files that test logic alone
  // run without one ("@vitest-environment node" at their top).
  test: {
    environment: "jsdom",
    testTimeout: 20000,
    setupFiles: ["./src/test_setup.ts"],
    maxWorkers: "100%",
    pool: "threads",
    // Style sheets stay empty in tests, except where one is read as text.
    css: { include: [/\.css\?raw$/] },
  },
});
