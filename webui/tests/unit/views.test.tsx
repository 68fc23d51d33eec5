// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from "vitest";
// Components follow signals once the integration is loaded, as the page's entry loads it.
import "@preact/signals";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import type { ComponentChildren } from "preact";
import { ViewHost } from "../../src/app/ViewHost";
import { viewLoaders, type ViewLoader } from "../../src/app/viewMap";
import { createMainModel } from "../../src/model/mainModel";
import { createUserDataStore } from "../../src/userdata/store";
import { MainContext, type MainServices } from "../../src/shared/main";
import { BrowseContext, createBrowseData } from "../../src/features/browse/browseData";
import { BrowseDialogs } from "../../src/features/browse/Dialogs";
import { Sidebar } from "../../src/features/browse/Sidebar";

afterEach(cleanup);

async function services() {
  const model = createMainModel({ account: "ada@example.com", place: null, writePlace: () => {}, keyTarget: window });
  const store = createUserDataStore({ bridge: { loadUserData: async () => "", saveUserData: async () => true }, onError: () => {}, enabled: true, owner: "ada@example.com" });
  await store.ready;
  const catalog = {
    nav: async () => [{ key: "packs", label: "Ignored label" }, { key: "tools", label: "Plug-ins", icon: "plugin", sectionId: 4 }, { key: "unknown", label: "Nope" }],
    follows: async () => [],
    notifications: async () => [],
    setFollow: async () => {},
  };
  const bridge = { getDownloads: async () => [], subscribe: () => () => {} };
  const main = { model, store, catalog, bridge, account: { email: "ada@example.com" }, now: Date.now, platformText: "Linux" } as unknown as MainServices;
  const browse = createBrowseData({ catalog: catalog as never, store, model, bridge: bridge as never, now: Date.now });
  const wrap = (children: ComponentChildren) => (
    <MainContext.Provider value={main}>
      <BrowseContext.Provider value={browse}>{children}</BrowseContext.Provider>
    </MainContext.Provider>
  );
  return { model, store, browse, wrap };
}

describe("view host", () => {
  it("shows a failed view load with Try again, and the view once a retry loads it", async () => {
    const { wrap } = await services();
    let calls = 0;
    const flaky: ViewLoader = () => (++calls === 1 ? Promise.reject(new Error("chunk missing")) : Promise.resolve(() => <h1>Likes here</h1>));
    render(wrap(<ViewHost kind="likes" loaders={{ ...viewLoaders, likes: flaky }} />));
    await screen.findByText("This page could not be loaded: chunk missing");
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await screen.findByText("Likes here");
    expect(calls).toBe(2);
  });
});

describe("sidebar", () => {
  it("shows the catalog's sections and built-in keys with built-in labels, counts, and follows the view", async () => {
    const { model, store, browse, wrap } = await services();
    browse.start();
    render(wrap(<Sidebar accountBox={null} />));
    await waitFor(() => expect(browse.navItems.value).not.toBeNull());
    await screen.findByText("Plug-ins");
    expect(screen.queryByText("Ignored label")).toBeNull();
    expect(screen.queryByText("Nope")).toBeNull();
    expect(screen.getByText("Packs").closest("button")!.getAttribute("aria-current")).toBe("page");
    store.createCollection("Kicks");
    await screen.findByText("Kicks");
    fireEvent.click(screen.getByText("Plug-ins"));
    expect(model.view.value).toEqual({ kind: "store", sectionId: 4 });
    await waitFor(() => expect(screen.getByText("Plug-ins").closest("button")!.getAttribute("aria-current")).toBe("page"));
    browse.stop();
  });
});

describe("collection dialogs", () => {
  it("Create stays off for a blank name, Escape closes, and a name creates the collection trimmed", async () => {
    const { model, store, wrap } = await services();
    model.openDialog({ kind: "newCollection" });
    const { rerender } = render(wrap(<BrowseDialogs dialog={model.dialog.value!} />));
    const create = screen.getByRole("button", { name: "Create" }) as HTMLButtonElement;
    fireEvent.input(screen.getByPlaceholderText("Collection name"), { target: { value: "   " } });
    expect(create.disabled).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(model.dialog.value).toBeNull();
    model.openDialog({ kind: "newCollection" });
    rerender(wrap(<BrowseDialogs dialog={model.dialog.value!} />));
    fireEvent.input(screen.getByPlaceholderText("Collection name"), { target: { value: "  Snares " } });
    fireEvent.click(screen.getByRole("button", { name: "Create" }));
    expect(store.slices.collections.value.map((c) => c.name)).toEqual(["Snares"]);
    expect(model.dialog.value).toBeNull();
  });

  it("names a saved search after the search text, else the category's last step, else My search", async () => {
    const { savedSearchName } = await import("../../src/features/browse/Dialogs");
    expect([savedSearchName(" kick ", "Drums / Kicks"), savedSearchName("", "Drums / Kicks"), savedSearchName("", "")]).toEqual(["kick", "Kicks", "My search"]);
    vi.restoreAllMocks();
  });
});
