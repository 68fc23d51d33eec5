import { useEffect, useRef } from "preact/hooks";
import { useModalFocus } from "../../shared/ui/useModalFocus";
import { useMain } from "../../shared/main";
import { Cover } from "../../shared/ui/Cover";
import { age } from "../../shared/ui/format";
import { useBrowse } from "./browseData";

/** The "What's new" panel; opening it marks every notification as seen. */
export function WhatsNewPanel({ onClose }: { onClose: () => void }) {
  const { model, catalog, store, now } = useMain();
  const browse = useBrowse();
  // The marks show what was unread when the panel opened.
  const seenBefore = store.slices.seenAt.peek();
  useEffect(() => {
    browse.markAllSeen();
    return model.keys.add((e) => (e.key === "Escape" ? (onClose(), true) : false));
  }, []);
  const frame = useRef<HTMLElement>(null);
  useModalFocus(frame);
  const items = browse.notifications.value;
  const time = now();
  return (
    <div class="popover-backdrop" onPointerDown={(e) => e.target === e.currentTarget && onClose()}>
      <section ref={frame} tabIndex={-1} class="whats-new" role="dialog" aria-modal="true" aria-label="What's new for you">
        <h2>What's new for you</h2>
        {items.length === 0 ? (
          <p class="muted">Follow genres and packs (the ☆ Follow buttons) to hear about new packs here.</p>
        ) : (
          <ul>
            {items.map((n) => (
              <li key={`${n.pack.id}-${n.at}`}>
                <button
                  class={n.at > seenBefore ? "notification unread" : "notification"}
                  onClick={() => {
                    onClose();
                    model.openPack(n.pack.id);
                  }}
                >
                  <Cover url={n.pack.hasCover ? catalog.coverUrl(n.pack.id) : null} name={n.pack.name} size={44} />
                  <span class="notification-text">
                    <strong>{n.pack.name}</strong>
                    <span class="muted">
                      {n.reason === "updated" ? "New sounds added" : `New ${n.pack.genre || "pack"}`} · {age(n.at, time)}
                    </span>
                  </span>
                  {n.at > seenBefore && <span class="dot" aria-label="Unread" />}
                </button>
              </li>
            ))}
          </ul>
        )}
      </section>
    </div>
  );
}
