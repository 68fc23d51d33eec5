// All packs of one home section, or the MIDI packs.
import { useMain } from "../../shared/main";
import { PackGrid } from "./PackGrid";
import { ViewHeader } from "./ViewHeader";

const SECTIONS: Record<string, [title: string, subtitle: string]> = {
  featured: ["Featured", "Hand-picked packs"],
  new: ["New releases", "The latest packs"],
  popular: ["Most popular", "What everyone is using"],
  western: ["Western packs", "Trap, hip hop, pop, EDM and more"],
  indian: ["Indian packs", "Bollywood, Punjabi, classical and more"],
};

export function PackListView() {
  const { model } = useMain();
  const view = model.view.value;
  const q = model.catalogQuery.value;
  if (view.kind === "midiPacks")
    return (
      <section class="view">
        <ViewHeader title="MIDI packs" subtitle="Chords, melodies and basslines — play them on the piano, then drag them into your DAW" />
        <PackGrid query={{ midi: true, q }} emptyText={q ? "No MIDI packs match your search." : "No MIDI packs yet."} />
      </section>
    );
  if (view.kind !== "section") return null;
  const [title, subtitle] = SECTIONS[view.id] ?? [view.id, ""];
  return (
    <section class="view">
      <ViewHeader title={title} subtitle={subtitle} />
      <PackGrid query={{ section: view.id, q }} emptyText={q ? "No packs match your search." : "No packs here yet."} />
    </section>
  );
}
