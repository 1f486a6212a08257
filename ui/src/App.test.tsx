import { describe, expect, it } from "vitest";
import { renderToString, renderToStringAsync } from "preact-render-to-string";
import { App } from "./App";

describe("App", () => {
  it("renders the browser window root for a browser window", async () => {
    // The page window's view loads on its own, out of the main window's chunk.
    const html = await renderToStringAsync(<App root={{ kind: "browser", page: 3 }} />);
    expect(html).toContain("browser-window");
    expect(html).toContain('data-page="3"');
    expect(html).toContain("data-browser-view");
  });

  it("renders the main window otherwise", () => {
    expect(renderToString(<App root={{ kind: "main" }} />)).not.toContain("browser-window");
  });
});
