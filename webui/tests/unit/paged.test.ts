import { describe, expect, it } from "vitest";
import { createPagedList, type Page } from "../../src/shared/paged";

function deferred<T>() {
  let resolve!: (v: T) => void, reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

describe("paged list", () => {
  it("appends pages, asks one at a time, ignores an old key's answer and retries the failed page", async () => {
    const asks: [string, number][] = [];
    const answers: ReturnType<typeof deferred<Page<number>>>[] = [];
    const list = createPagedList<number>((key, offset) => {
      asks.push([key, offset]);
      const d = deferred<Page<number>>();
      answers.push(d);
      return d.promise;
    });
    list.setKey("a");
    list.setKey("b");
    answers[0].resolve({ items: [99], hasMore: false });
    answers[1].resolve({ items: [1, 2], hasMore: true, note: "kick" });
    await Promise.resolve();
    await Promise.resolve();
    expect([list.items.value, list.note.value]).toEqual([[1, 2], "kick"]);
    list.loadMore();
    list.loadMore();
    expect(asks).toEqual([["a", 0], ["b", 0], ["b", 2]]);
    answers[2].reject(new Error("Offline."));
    await new Promise((r) => setTimeout(r, 0));
    expect([list.items.value, list.error.value]).toEqual([[1, 2], "Offline."]);
    list.retry();
    answers[3].resolve({ items: [3], hasMore: false, note: "ignored" });
    await new Promise((r) => setTimeout(r, 0));
    expect([list.items.value, list.hasMore.value, list.error.value, list.note.value]).toEqual([[1, 2, 3], false, null, "kick"]);
    expect(asks.at(-1)).toEqual(["b", 2]);
  });

  it("keeps the old key's items, marked stale, until the new key's first page; a failure then empties the list", async () => {
    const asks: [string, number][] = [];
    const answers: ReturnType<typeof deferred<Page<number>>>[] = [];
    const list = createPagedList<number>(
      (key, offset) => {
        asks.push([key, offset]);
        const d = deferred<Page<number>>();
        answers.push(d);
        return d.promise;
      },
      { keepWhileLoading: true },
    );
    const settle = () => new Promise((r) => setTimeout(r, 0));
    list.setKey("a");
    expect([list.items.value, list.stale.value]).toEqual([[], false]);
    answers[0].resolve({ items: [1, 2], hasMore: true });
    await settle();
    list.setKey("b");
    expect([list.items.value, list.stale.value, list.hasMore.value]).toEqual([[1, 2], true, false]);
    answers[1].resolve({ items: [7], hasMore: false });
    await settle();
    expect([list.items.value, list.stale.value]).toEqual([[7], false]);
    list.setKey("c");
    answers[2].reject(new Error("Offline."));
    await settle();
    expect([list.items.value, list.stale.value, list.error.value]).toEqual([[], false, "Offline."]);
    list.retry();
    answers[3].resolve({ items: [5], hasMore: false });
    await settle();
    expect(list.items.value).toEqual([5]);
    expect(asks).toEqual([["a", 0], ["b", 0], ["c", 0], ["c", 0]]);
  });
});
