import { useEffect, useMemo, useState } from "preact/hooks";
import { bridge } from "../bridge";
import { logFailed } from "../lib/values";
import { useUserData } from "./useUserData";
import { errorBanner, showError } from "./notices";

const STILL_WORKS = " Your downloaded sounds still work — play them and drag them into your DAW.";

/** The offline state: the downloaded sounds while a token is stored, else just the failure. */
export function Offline({ message, hasToken, onRetry }: { message: string; hasToken: boolean; onRetry: () => void }) {
  if (!hasToken)
    return (
      <div class="centre">
        <div class="card">
          <h1>Can't connect</h1>
          <p>{message}</p>
          <button class="primary" onClick={onRetry}>
            Try again
          </button>
        </div>
      </div>
    );
  return <OfflineLibrary message={message} onRetry={onRetry} />;
}

function OfflineLibrary({ message, onRetry }: { message: string; onRetry: () => void }) {
  const store = useUserData(bridge, null, showError);
  const [downloaded, setDownloaded] = useState<ReadonlySet<string> | null>(null);
  const [query, setQuery] = useState("");

  useEffect(() => {
    bridge.getDownloads().then(
      (ids) => setDownloaded(new Set(ids)),
      (e) => logFailed("getDownloads", e),
    );
  }, []);

  const library = store?.slices.library.value ?? [];
  const onComputer = useMemo(() => (downloaded ? library.filter((s) => downloaded.has(s.id)) : []), [library, downloaded]);
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  const shown = onComputer.filter((s) => {
    const hay = [s.name, s.packName, s.category, s.key ?? "", ...s.labels].join(" ").toLowerCase();
    return words.every((w) => hay.includes(w));
  });

  return (
    <div class="offline">
      {errorBanner.value && <p class="banner error">{errorBanner.value}</p>}
      <header class="offline-head">
        <h1>You're offline</h1>
        <p>
          {message}
          {STILL_WORKS}
        </p>
        <button class="primary" onClick={onRetry}>
          Try again
        </button>
      </header>
      <input class="search" type="search" placeholder="Search downloaded sounds" value={query} onInput={(e) => setQuery(e.currentTarget.value)} />
      {/* The full sound list (play, seek, drag, likes, sorting) takes this place. */}
      <ul class="sound-list" data-list="offline">
        {shown.map((s) => (
          <li key={s.id}>
            <span class="name">{s.name}</span> <span class="muted">{s.packName}</span>
          </li>
        ))}
      </ul>
      {shown.length === 0 && <p class="empty muted">{onComputer.length === 0 ? "No downloaded sounds yet." : "Nothing matches."}</p>}
    </div>
  );
}
