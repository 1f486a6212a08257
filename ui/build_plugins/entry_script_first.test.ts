// @vitest-environment node
import { describe, expect, it } from "vitest";
import { entryScriptFirst } from "./entry_script_first";

describe("the main script's tag in the built entry document", () => {
  it("goes before the first inline script, which keeps its place before the style sheet", () => {
    const built = [
      "<head>",
      "    <title>Tarn</title>",
      "    <script>",
      "      send();",
      "    </script>",
      '    <script type="module" crossorigin src="./assets/index-A1.js"></script>',
      '    <link rel="stylesheet" crossorigin href="./assets/index-B2.css">',
      "  </head>",
      "",
    ].join("\n");
    expect(entryScriptFirst(built)).toBe(
      [
        "<head>",
        "    <title>Tarn</title>",
        '    <script type="module" crossorigin src="./assets/index-A1.js"></script>',
        "    <script>",
        "      send();",
        "    </script>",
        '    <link rel="stylesheet" crossorigin href="./assets/index-B2.css">',
        "  </head>",
        "",
      ].join("\n"),
    );
  });

  it("leaves a document with no inline script before its main script as it is", () => {
    const cases = [
      '<head>\n    <script type="module" src="./a.js"></script>\n    <script>\n      x();\n    </script>\n</head>\n',
      '<head>\n    <script type="module" src="./a.js"></script>\n</head>\n',
      "<head>\n    <script>\n      x();\n    </script>\n</head>\n",
    ];
    for (const html of cases) expect(entryScriptFirst(html)).toBe(html);
  });
});
