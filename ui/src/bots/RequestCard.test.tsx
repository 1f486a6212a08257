import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setBridge } from "../ipc/bridge";
import type { AccessRequest } from "./access_api";
import { bots } from "./instance";
import { RequestCard } from "./RequestCard";

const HEAD = "1234567890abcdef1234567890abcdef12345678";
const REVIEW = {
  repository: "octo/tarn",
  generation: "g1",
  review: {
    number: 12,
    revision: { headSha: HEAD, baseSha: "2".repeat(40) },
    draft: {
      body: "Looks sound.",
      comments: [
        { path: "src/broker.cpp", line: 3, side: "RIGHT", body: "Why d?" },
        { path: "src/old.cpp", line: 9, side: "LEFT", body: "Gone on purpose?" },
      ],
    },
  },
};
// Any review, also one the card cannot show.
const card = (state: AccessRequest["state"], githubReview: unknown = REVIEW): AccessRequest =>
  ({ kind: "githubReview", items: ["octo/tarn#12"], repoId: null, state, githubReview }) as AccessRequest;

let sent: string[];
let approved: () => void;

beforeEach(() => {
  bots.reset();
  sent = [];
  setBridge(async (command) => {
    sent.push(command);
    if (command === "bots_approve_access") {
      await new Promise<void>((done) => { approved = done; });
      return { ok: true, text: "GitHub review posted: {}" };
    }
    return null;
  });
});
afterEach(cleanup);

describe("review request card", () => {
  it("shows the exact review, waits while it posts, then only how it was answered", async () => {
    const { rerender } = render(<RequestCard bot="ana" thread="t1" messageId="ask" request={card("pending")} />);
    const group = screen.getByRole("group", { name: "Request" });
    expect(within(group).getByText("Publishing a GitHub review")).toBeTruthy();
    expect(group.querySelector(".review-target")?.textContent).toBe("octo/tarn #12 at 1234567");
    expect(within(group).getByText("Looks sound.")).toBeTruthy();
    const comments = within(within(group).getByRole("list", { name: "Inline comments" })).getAllByRole("listitem");
    expect(comments.map((c) => c.textContent)).toEqual(["src/broker.cpp:3 RIGHTWhy d?", "src/old.cpp:9 LEFTGone on purpose?"]);

    fireEvent.click(within(group).getByRole("button", { name: "Post review" }));
    const waiting = await within(group).findByRole("status");
    expect(waiting.textContent).toBe("Posting the review on GitHub…");
    expect((within(group).getByRole("button", { name: "Deny" }) as HTMLButtonElement).disabled).toBe(true);
    approved();
    await waitFor(() => expect(within(group).queryByRole("status")).toBeNull());
    expect(sent.filter((c) => c === "bots_approve_access")).toHaveLength(1);

    rerender(<RequestCard bot="ana" thread="t1" messageId="ask" request={card("approved")} />);
    expect(within(group).getByText("Approved")).toBeTruthy();
    expect(within(group).queryByRole("button")).toBeNull();
    rerender(<RequestCard bot="ana" thread="t1" messageId="ask" request={card("denied")} />);
    expect(within(group).getByText("Denied")).toBeTruthy();
  });

  it("falls back to the card's items when its review does not read", () => {
    render(<RequestCard bot="ana" thread="t1" messageId="ask" request={card("pending", { repository: "octo/tarn" })} />);
    const group = screen.getByRole("group", { name: "Request" });
    expect(within(group).getByText("octo/tarn#12")).toBeTruthy();
    expect(group.querySelector(".review-details")).toBeNull();
  });
});
