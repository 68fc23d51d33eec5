// A pack cover: the catalog's image, or the name's gradient with its initials
// when there is none or it fails to load (then it is not asked for again).
import { useState } from "preact/hooks";
import { coverGradient, initials } from "./format";

const failedCovers = new Set<string>();

export function Cover({ url, name, size, colour }: { url: string | null; name: string; size: number; colour?: string }) {
  // A recycled list row may show another pack's cover next, so whether this
  // one failed is looked up by its address on every render.
  const [, noticeFailure] = useState(0);
  const failed = url !== null && failedCovers.has(url);
  const style = { width: `${size}px`, height: `${size}px` };
  if (url && !failed)
    return (
      <img
        class="cover"
        src={url}
        alt=""
        style={style}
        loading="lazy"
        draggable={false}
        onError={() => {
          failedCovers.add(url);
          noticeFailure((n) => n + 1);
        }}
      />
    );
  return (
    <div
      class="cover cover-initials"
      aria-hidden="true"
      style={{ ...style, background: colour ? `linear-gradient(135deg, ${colour}, #1c1430)` : coverGradient(name), fontSize: `${Math.max(10, 0.3 * size)}px` }}
    >
      {initials(name)}
    </div>
  );
}
