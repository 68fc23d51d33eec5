import { isPackUpdated, type Pack } from "../../catalog/records";
import { useMain } from "../../shared/main";
import { Cover } from "../../shared/ui/Cover";
import { packCounts } from "../../shared/ui/format";

export const coverOf = (catalog: { coverUrl: (id: number) => string }, pack: Pack): string | null => (pack.hasCover ? catalog.coverUrl(pack.id) : null);

export function UpdatedBadge() {
  return <span class="badge-updated">Updated</span>;
}

/** A pack in a list: cover, "Updated" badge, name and "{genre} · {pack counts}". */
export function PackCard({ pack, coverSize = 168 }: { pack: Pack; coverSize?: number }) {
  const { model, catalog, now } = useMain();
  const facts = [pack.genre, packCounts(pack)].filter(Boolean).join(" · ");
  return (
    <button class="pack-card" style={{ width: `${coverSize}px` }} data-pack={pack.id} onClick={() => model.openPack(pack.id)}>
      <span class="cover-wrap">
        <Cover url={coverOf(catalog, pack)} name={pack.name} size={coverSize} />
        {isPackUpdated(pack, now()) && <UpdatedBadge />}
      </span>
      <span class="card-name">{pack.name}</span>
      <span class="card-facts muted">{facts}</span>
    </button>
  );
}
