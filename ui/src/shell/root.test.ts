// @vitest-environment node
import { describe, expect, it } from "vitest";
import { chooseRoot } from "./root";

describe("chooseRoot", () => {
  it.each([
    ["", "main", { kind: "main" }],
    ["?window=browser&page=3", "main", { kind: "browser", page: 3 }],
    ["?window=browser", "main", { kind: "browser", page: null }],
    ["?window=browser&page=x", "browser-page-7", { kind: "browser", page: 7 }],
    ["?window=browser&page=-1", "main", { kind: "browser", page: null }],
    ["?window=browser&page=9007199254740992", "main", { kind: "browser", page: null }],
    ["?window=browser&page=9007199254740991", "main", { kind: "browser", page: 9007199254740991 }],
    ["", "browser", { kind: "browser", page: null }],
    ["", "browser-page-12", { kind: "browser", page: 12 }],
    ["?page=4", "browser-page-12", { kind: "browser", page: 4 }],
    ["", "browser-page-", { kind: "main" }],
    ["", "browser-page-1a", { kind: "main" }],
    ["", "browser-page-9007199254740992", { kind: "main" }],
    ["?window=Browser", "main", { kind: "main" }],
    ["?page=3", "main", { kind: "main" }],
  ])("search %j in window %j", (search, label, expected) => {
    expect(chooseRoot(search, label)).toEqual(expected);
  });
});
