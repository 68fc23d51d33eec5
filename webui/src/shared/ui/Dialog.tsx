// A modal dialog: closes on Escape or a click outside it, and always offers "Cancel";
// the focus stays inside while it is open and goes back to its opener after.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { useMain } from "../main";
import { useModalFocus } from "./useModalFocus";

export function Dialog(props: {
  title: ComponentChildren;
  eyebrow?: string;
  children?: ComponentChildren;
  confirm?: string;
  confirmDisabled?: boolean;
  danger?: boolean;
  onConfirm?: () => void;
  onClose: () => void;
  wide?: boolean;
  /** The closing button's text: "Cancel" unless the dialog only shows things. */
  cancelLabel?: string;
}) {
  const { model } = useMain();
  const box = useRef<HTMLFormElement>(null);
  useEffect(
    () =>
      model.keys.add((e) => {
        if (e.key !== "Escape") return false;
        props.onClose();
        return true;
      }),
    [props.onClose],
  );
  const frame = useRef<HTMLDivElement>(null);
  useModalFocus(frame);
  return (
    <div class="dialog-backdrop" onPointerDown={(e) => e.target === e.currentTarget && props.onClose()}>
      <div ref={frame} tabIndex={-1} class={props.wide ? "dialog wide" : "dialog"} role="dialog" aria-modal="true" aria-label={typeof props.title === "string" ? props.title : undefined}>
      <form
        ref={box}
        onSubmit={(e) => {
          e.preventDefault();
          if (!props.confirmDisabled) props.onConfirm?.();
        }}
      >
        {props.eyebrow && <div class="eyebrow">{props.eyebrow}</div>}
        <h2>{props.title}</h2>
        {props.children}
        <div class="dialog-actions">
          <button type="button" class="secondary" onClick={props.onClose}>
            {props.cancelLabel ?? "Cancel"}
          </button>
          {props.confirm && (
            <button type="submit" class={props.danger ? "primary danger" : "primary"} disabled={props.confirmDisabled}>
              {props.confirm}
            </button>
          )}
        </div>
      </form>
      </div>
    </div>
  );
}
