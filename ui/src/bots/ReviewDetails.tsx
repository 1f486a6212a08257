// What a review card asks to post: where, at which revision, and the review itself.
import type { PreparedReview } from "./review_card";
import { shortHead } from "./review_card";

export function ReviewDetails({ review }: { review: PreparedReview }) {
  return (
    <div className="review-details">
      <p className="review-target">
        {review.repository} #{review.number} at <code title={review.head}>{shortHead(review.head)}</code>
      </p>
      <p className="review-body">{review.body}</p>
      {review.comments.length > 0 && (
        <ul className="review-comments" aria-label="Inline comments">
          {review.comments.map((c, i) => (
            <li key={i}>
              <code>{c.path}:{c.line}</code> <span className="review-side">{c.side}</span>
              <p className="review-comment-body">{c.body}</p>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
