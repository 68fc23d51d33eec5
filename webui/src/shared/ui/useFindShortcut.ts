// Ctrl/Cmd + F anywhere, and "/" outside a text field, put the caret in a
// window's search field with its text selected.
import type { RefObject } from "preact";
import { useEffect } from "preact/hooks";
import type { MainModel } from "../../model/mainModel";
import { inTextField } from "../../model/keys";

export function useFindShortcut(model: Pick<MainModel, "keys" | "dialog">, field: RefObject<HTMLInputElement | null>): void {
  useEffect(
    () =>
      model.keys.add((e) => {
        if (model.dialog.value) return false;
        const find = (e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "f";
        if (!find && !(e.key === "/" && !inTextField(e))) return false;
        field.current?.focus();
        field.current?.select();
        return true;
      }),
    [],
  );
}
