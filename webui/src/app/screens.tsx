import { Spinner } from "./icon";

export function NotInPlugin() {
  return (
    <main class="centre">
      <div class="card">
        <h1>Tallowmere</h1>
        <p>This interface runs inside the Tallowmere app or plugin.</p>
      </div>
    </main>
  );
}

export function Starting() {
  return (
    <div class="centre">
      <Spinner />
    </div>
  );
}

export function UpdateScreen({ message, onCheck }: { message: string; onCheck: () => void }) {
  return (
    <div class="centre">
      <div class="card update">
        <h1>Update Tallowmere</h1>
        <p>{message}</p>
        <button class="primary" onClick={onCheck}>
          Check again
        </button>
      </div>
    </div>
  );
}
