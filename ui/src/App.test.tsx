import { describe, expect, it } from "vitest";
import { renderToString } from "preact-render-to-string";
import { App } from "./App";

describe("App", () => {
  it("renders the browser window root for a browser window", () => {
    const html = renderToString(<App root={{ kind: "browser", page: 3 }} />);
    expect(html).toContain("browser-window");
    expect(html).toContain('data-page="3"');
  });

  it("renders the main window otherwise", () => {
    expect(renderToString(<App root={{ kind: "main" }} />)).not.toContain("browser-window");
  });
});
