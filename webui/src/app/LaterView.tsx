import { useMain } from "../shared/main";

/** Views whose feature is not part of this build yet: a title and a way back. */
export function LaterView() {
  const { model } = useMain();
  const title = model.view.value.kind === "instrument" ? "Keys & Kit" : "MIDI pack";
  return (
    <section class="view">
      <h1>{title}</h1>
      <p class="muted">This page is not available in this version yet.</p>
      <button class="secondary" onClick={() => model.back()} disabled={!model.canGoBack.value}>
        Go back
      </button>
    </section>
  );
}
