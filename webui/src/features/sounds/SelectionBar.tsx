// The bar shown while sounds are chosen.
import { useRef, useState } from "preact/hooks";
import type { Sample } from "../../catalog/records";
import { toListSound } from "../../model/sound";
import { useMain } from "../../shared/main";
import { count } from "../../shared/ui/format";
import { useMenuDismiss } from "../../shared/ui/useMenuDismiss";

export function SelectionBar({ sounds }: { sounds: readonly Sample[] }) {
  const { model, store, downloads } = useMain();
  const [picking, setPicking] = useState(false);
  const picker = useRef<HTMLSpanElement>(null);
  useMenuDismiss(picking, picker, () => setPicking(false));
  const collections = store.slices.collections.value;
  const clear = () => (model.chosen.value = new Set());
  const addTo = (id: string) => {
    setPicking(false);
    for (const s of sounds) store.addToCollection(id, s);
    model.showToast(`Added ${count(sounds.length, "sound")}`);
  };
  return (
    <div class="selection-bar" role="toolbar" aria-label="Chosen sounds">
      <strong>{`${sounds.length.toLocaleString("en-US")} chosen`}</strong>
      <button class="secondary" onClick={() => downloads.downloadChosen(sounds) && (model.downloadsOpen.value = true)}>
        Download
      </button>
      <button class="secondary" title="Drag the downloaded ones into your DAW" onPointerDown={(e) => model.soundActions.onDragChosen(sounds, e)}>
        Drag
      </button>
      <button
        class="secondary"
        onClick={() => {
          const liked = store.slices.likedIds.peek();
          for (const s of sounds) if (!liked.has(s.id)) store.toggleLike(s);
        }}
      >
        Like all
      </button>
      <button class="secondary" onClick={() => model.openDialog({ kind: "newCollection", samples: sounds.map(toListSound) })}>
        New collection
      </button>
      <span class="picker" ref={picker}>
        <button class="secondary" aria-haspopup="menu" aria-expanded={picking} onClick={() => setPicking(!picking)}>
          Add to collection…
        </button>
        {picking && (
          <div class="menu" role="menu">
            {collections.length === 0 && (
              <p class="muted menu-note" role="none">
                No collections yet
              </p>
            )}
            {collections.map((c) => (
              <button role="menuitem" key={c.id} onClick={() => addTo(c.id)}>
                {c.name}
              </button>
            ))}
          </div>
        )}
      </span>
      <button class="link" onClick={clear}>
        Clear
      </button>
    </div>
  );
}
