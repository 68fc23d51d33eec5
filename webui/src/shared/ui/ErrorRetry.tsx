/** A failure in place of content: its message and a way out. */
export function ErrorRetry({ message, onRetry }: { message: string; onRetry: () => void }) {
  return (
    <div class="error-retry" role="alert">
      <p>{message}</p>
      <button class="secondary" onClick={onRetry}>
        Try again
      </button>
    </div>
  );
}
