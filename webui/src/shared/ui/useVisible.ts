import { useEffect, useRef } from "preact/hooks";

/** Calls back whenever the returned element scrolls into view (a list's end). */
export function useWhenVisible<T extends Element>(onVisible: () => void, active: boolean) {
  const ref = useRef<T>(null);
  const latest = useRef(onVisible);
  latest.current = onVisible;
  useEffect(() => {
    const el = ref.current;
    if (!el || !active || typeof IntersectionObserver === "undefined") return;
    const seen = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && latest.current(), { rootMargin: "400px" });
    seen.observe(el);
    return () => seen.disconnect();
  }, [active]);
  return ref;
}
