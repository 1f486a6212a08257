// @vitest-environment node
import { describe, expect, it } from "vitest";
import { quoteTemplateStrings } from "./quoted_strings";

describe("quoted strings in the built chunks", () => {
  it("quotes plain template literals and leaves every other one as it was", () => {
    const cases: [string, string][] = [
      ["const a=`app_info`;", 'const a="app_info";'],
      ["f(`x`,{k:`y z`});", 'f("x",{k:"y z"});'],
      ["const b=`a${1}b`;", "const b=`a${1}b`;"],
      ["const c=`a${`inner`}b`;", 'const c=`a${"inner"}b`;'],
      ["const d=String.raw`x`;", "const d=String.raw`x`;"],
      ["const e=`say \"hi\"`;", "const e=`say \"hi\"`;"],
      ["const f=`a\\nb`;", "const f=`a\\nb`;"],
      ["const g=`line\nbreak`;", "const g=`line\nbreak`;"],
      ["const h=/`x`/; // `y`\n", "const h=/`x`/; // `y`\n"],
      ["const i='`q`';", "const i='`q`';"],
    ];
    for (const [code, want] of cases) expect(quoteTemplateStrings(code), code).toBe(want);
  });

  it("keeps every value and every offset of a chunk", () => {
    const code = "const v=[`a`,`b c`,`${1+1}`,String.raw`r`,`d'e`,`f`.length];export{v};";
    const quoted = quoteTemplateStrings(code);
    expect(quoted.length).toBe(code.length);
    const run = (source: string) => new Function(source.replace("export{v};", "return v;"))();
    expect(run(quoted)).toEqual(run(code));
  });
});
