// Builds the window's player, starts it, adds the window-wide shortcuts, and
// hands it to the player views and to every sound list below.
import type { ComponentChildren } from "preact";
import { useEffect, useMemo } from "preact/hooks";
import type { Sample } from "../../catalog/records";
import { useMain } from "../../shared/main";
import type { ViewKind } from "../../model/types";
import { PlayerContext, usePlayer, type DownloadView } from "./context";
import { DetailPanel } from "./DetailPanel";
import { EditDialog } from "./EditDialog";
import { createPlayer } from "./player";
import { createShortcuts } from "./shortcuts";
import "./player.css";

/** Views that show a list of sounds: the detail panel, previous and next live there. */
const SOUND_LIST_VIEWS: ReadonlySet<ViewKind> = new Set(["sounds", "likes", "recent", "downloaded", "collection", "pack", "foryou"]);

interface ProviderProps {
  downloads: DownloadView;
  children: ComponentChildren;
  onPlay?: (sound: Sample) => void;
  /** The offline library lets nothing be chosen. */
  offline?: boolean;
}

export function PlayerProvider({ downloads, children, onPlay, offline = false }: ProviderProps) {
  const { model, bridge, catalog, store } = useMain();
  const player = useMemo(
    () => createPlayer({ bridge, catalog, model, prefs: store.slices.prefs, downloads, addRecent: (s) => store.addRecent(s), onPlay }),
    [store],
  );
  useEffect(() => {
    player.start();
    return () => player.dispose();
  }, [player]);

  // Previous and next walk nothing where no sound list shows.
  useEffect(
    () =>
      model.view.subscribe((view) => {
        if (!SOUND_LIST_VIEWS.has(view.kind)) player.setList([]);
      }),
    [player],
  );

  useEffect(
    () =>
      model.keys.add(
        createShortcuts({
          blocked: () => model.dialog.peek() !== null || model.menu.peek() !== null || player.editing.peek() !== null,
          onInstrumentPage: () => model.view.peek().kind === "instrument",
          hasChosen: () => model.chosen.peek().size > 0,
          clearChosen: () => (model.chosen.value = new Set()),
          closePanel: () => (player.panelOpen.value = false),
          chooseAll: () => {
            if (!offline) model.chosen.value = new Set(player.list.peek().map((s) => s.id));
          },
          hasCurrent: () => player.current.peek() !== null,
          like: () => store.toggleLike(player.current.peek()!),
          download: () => {
            const sound = player.current.peek()!;
            if (!downloads.isDownloaded(sound.id) && !downloads.isDownloading(sound.id)) downloads.download(sound);
          },
          edit: () => (player.editing.value = player.current.peek()),
          nudge: (by) => player.nudge(by),
          next: () => player.next(),
          previous: () => player.previous(),
          toggle: () => {
            const sound = player.current.peek();
            if (sound) void player.toggle(sound);
          },
          playSelected: () => {
            const sound = player.selected.peek();
            if (sound) void player.play(sound);
          },
        }),
      ),
    [player],
  );

  // The sound lists hand their rows' clicks, drags and the list shown to the player.
  useEffect(() => {
    let shown: readonly Sample[] = [];
    model.setSoundActions({
      onPlay: (sound) => void player.activate(sound, shown),
      onAudition: (sound) => {
        player.setList(shown);
        void player.play(sound);
        player.select(sound);
      },
      onSeek: (sound, fraction) => {
        player.setList(shown);
        void player.seek(sound, fraction);
      },
      onListShown: (list) => {
        shown = list;
        player.setList(list);
      },
      onDragStart: (sounds) => void player.dragOut(sounds[0], sounds.length > 1 ? sounds : undefined),
      onDragChosen: (sounds) => void player.dragChosen(sounds),
      onEdit: (sound) => (player.editing.value = sound),
    });
  }, [player]);
  return <PlayerContext.Provider value={{ player, downloads }}>{children}</PlayerContext.Provider>;
}

/** The detail panel of the selected sound, in sound-list views while it is open. */
export function DetailSlot() {
  const { model } = useMain();
  const { player } = usePlayer();
  const sound = player.selected.value;
  if (!sound || !player.panelOpen.value || !SOUND_LIST_VIEWS.has(model.view.value.kind)) return null;
  return <DetailPanel sound={sound} />;
}

export function EditSlot() {
  const { player } = usePlayer();
  const sound = player.editing.value;
  return sound ? <EditDialog key={sound.id} sound={sound} onClose={() => (player.editing.value = null)} /> : null;
}
