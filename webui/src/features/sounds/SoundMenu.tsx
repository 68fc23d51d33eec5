// The per-sound menu, opened from a row's ⋮ button.
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { toListSound } from "../../model/sound";
import type { SoundMenuPlace } from "../../model/mainModel";
import { useMain } from "../../shared/main";
import { useMenuKeys } from "../../shared/ui/useMenuDismiss";

export type MenuPlace = SoundMenuPlace;

export function SoundMenu({ place, collectionId, onClose }: { place: MenuPlace; collectionId?: string; onClose: () => void }) {
  const { model, store, downloads, bridge } = useMain();
  const box = useRef<HTMLDivElement>(null);
  const { sound } = place;
  const liked = store.slices.likedIds.value.has(sound.id);
  const row = downloads.rowOf(sound.id).value;
  const collections = store.slices.collections.value;
  const act = (fn: () => void) => () => {
    onClose();
    fn();
  };
  const actions = model.soundActions;

  useEffect(() => {
    const outside = (e: Event) => {
      const t = e.target as Element | null;
      // The button that opened it closes it itself.
      if (box.current?.contains(t) || t?.closest?.('[data-act="menu"], [data-sound-menu]')) return;
      onClose();
    };
    window.addEventListener("pointerdown", outside, true);
    window.addEventListener("resize", onClose);
    // It stays put while the list moves under it, so scrolling closes it.
    const scrolled = (e: Event) => !box.current?.contains(e.target as Node) && onClose();
    window.addEventListener("scroll", scrolled, true);
    return () => {
      window.removeEventListener("scroll", scrolled, true);
      window.removeEventListener("pointerdown", outside, true);
      window.removeEventListener("resize", onClose);
    };
  }, [onClose]);

  // It takes the keys while open, and gives focus back to what opened it.
  useMenuKeys(true, { panels: () => (box.current ? [box.current] : []), close: onClose });

  // A row near the window's foot opens its menu upwards, so no item is cut off.
  useLayoutEffect(() => {
    const menu = box.current;
    if (!menu) return;
    const height = menu.offsetHeight;
    if (place.y + 2 + height > window.innerHeight - 6) menu.style.top = `${Math.max(6, place.above - 2 - height)}px`;
  }, [place]);

  const left = Math.max(6, Math.min(place.x, window.innerWidth - 246));
  // A sound of the producer's own folders is their file: it is shown where it lies, and has no pack or catalog entry.
  const ownFile = sound.path;
  if (ownFile)
    return (
      <div class="menu sound-menu" role="menu" aria-label={`${sound.name} actions`} ref={box} style={{ left: `${left}px`, top: `${place.y + 2}px` }}>
        <button role="menuitem" onClick={act(() => void bridge.revealFile(ownFile).catch((e) => model.showError(e)))}>
          Show file
        </button>
      </div>
    );
  return (
    <div class="menu sound-menu" role="menu" aria-label={`${sound.name} actions`} ref={box} style={{ left: `${left}px`, top: `${place.y + 2}px` }}>
      <button role="menuitem" onClick={act(() => store.toggleLike(sound))}>
        {liked ? "Unlike" : "Like"}
      </button>
      {row === "downloaded" ? (
        <button role="menuitem" onClick={act(() => void downloads.showFile(sound.id))}>
          Show file
        </button>
      ) : (
        <button role="menuitem" disabled={typeof row === "number"} onClick={act(() => void downloads.downloadSound(sound))}>
          {typeof row === "number" ? "Downloading…" : "Download"}
        </button>
      )}
      <button role="menuitem" onClick={act(() => model.openPack(sound.packId))}>{`Open pack “${sound.packName}”`}</button>
      <button role="menuitem" onClick={act(() => actions.onEdit(sound))}>
        Edit (cut, reverse, pitch)…
      </button>
      <button role="menuitem" onClick={act(() => actions.onPlayOnKeys(sound))}>
        Play on the keys
      </button>
      <button role="menuitem" onClick={act(() => actions.onAddToKit(sound))}>
        Add to the kit
      </button>
      <button role="menuitem" onClick={act(() => actions.onReport(sound))}>
        Report a problem…
      </button>
      <hr />
      <div role="group" aria-labelledby="sound-menu-collections">
      <div class="menu-head" id="sound-menu-collections" role="presentation">
        Add to collection
      </div>
      {collections.map((c) => {
        const has = c.samples.some((s) => s.id === sound.id);
        return (
          <button role="menuitem" key={c.id} disabled={has} onClick={act(() => store.addToCollection(c.id, sound))}>
            {has ? `✓ ${c.name}` : c.name}
          </button>
        );
      })}
      <button role="menuitem" onClick={act(() => model.openDialog({ kind: "newCollection", samples: [toListSound(sound)] }))}>
        New collection…
      </button>
      </div>
      {collectionId && (
        <>
          <hr />
          <button role="menuitem" onClick={act(() => store.removeFromCollection(collectionId, sound.id))}>
            Remove from this collection
          </button>
        </>
      )}
    </div>
  );
}
