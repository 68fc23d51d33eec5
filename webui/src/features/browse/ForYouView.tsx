// Recommendations: requested each time the view is entered and on "Refresh".
import { useEffect, useState } from "preact/hooks";
import type { Pack, Sample } from "../../catalog/records";
import { errorText } from "../../lib/values";
import { useMain } from "../../shared/main";
import { ErrorRetry } from "../../shared/ui/ErrorRetry";
import { RowScroller } from "../../shared/ui/RowScroller";
import { SoundList } from "../../shared/ui/SoundList";
import { PackCard } from "./PackCard";
import { ViewHeader } from "./ViewHeader";

type Answer = { packs: Pack[]; samples: Sample[]; because: string[] };

export function ForYouView() {
  const { model, catalog } = useMain();
  const [answer, setAnswer] = useState<Answer | null>(null);
  const [loading, setLoading] = useState(true);
  const [failed, setFailed] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  useEffect(() => {
    let current = true;
    setLoading(true);
    setFailed(null);
    catalog.forYou().then(
      (a) => {
        if (!current) return;
        model.rememberPacks(a.packs);
        setAnswer(a);
        setLoading(false);
      },
      (e) => {
        if (!current) return;
        setFailed(errorText(e));
        setLoading(false);
      },
    );
    return () => {
      current = false;
    };
  }, [attempt]);
  const refresh = () => setAttempt(attempt + 1);
  const because = answer?.because.slice(0, 3) ?? [];
  return (
    <section class="view">
      <ViewHeader
        title="For you"
        subtitle={because.length ? `Because you use ${because.join(", ")}` : "Popular packs to start with"}
        actions={
          <button class="secondary" onClick={refresh} disabled={loading}>
            Refresh
          </button>
        }
      />
      {failed && !answer ? (
        <ErrorRetry message={failed} onRetry={refresh} />
      ) : (
        <>
          {answer && answer.packs.length > 0 && (
            <RowScroller>
              {answer.packs.map((p) => (
                <PackCard key={p.id} pack={p} />
              ))}
            </RowScroller>
          )}
          {!answer && loading ? (
            <p class="empty-state">Finding sounds for you…</p>
          ) : (
            <SoundList
              sounds={answer?.samples ?? []}
              receivedOrder
              emptyText={loading ? "Finding sounds for you…" : "Download a few sounds and we'll suggest more like them."}
            />
          )}
        </>
      )}
    </section>
  );
}
