// One window-wide key dispatcher. It listens in the capture phase, so a handler
// sees a key before any focused control does; the handler added last is asked
// first, and the first one that answers true takes the key.
export type KeyHandler = (event: KeyboardEvent) => boolean;

export function createKeyDispatcher(target: Pick<EventTarget, "addEventListener" | "removeEventListener"> | null) {
  const handlers: KeyHandler[] = [];

  const onKeyDown = (event: Event) => {
    const key = event as KeyboardEvent;
    for (let i = handlers.length - 1; i >= 0; i--) {
      if (handlers[i](key)) {
        key.preventDefault();
        key.stopPropagation();
        return;
      }
    }
  };
  target?.addEventListener("keydown", onKeyDown, { capture: true });

  return {
    add(handler: KeyHandler): () => void {
      handlers.push(handler);
      return () => {
        const i = handlers.lastIndexOf(handler);
        if (i >= 0) handlers.splice(i, 1);
      };
    },
    dispose(): void {
      handlers.length = 0;
      target?.removeEventListener("keydown", onKeyDown, { capture: true });
    },
  };
}

export type KeyDispatcher = ReturnType<typeof createKeyDispatcher>;

/** True while the key goes to a text field, where letters are typing. */
export function inTextField(event: KeyboardEvent): boolean {
  const el = event.target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  return el.tagName === "TEXTAREA" || el.isContentEditable || (el.tagName === "INPUT" && !["checkbox", "radio", "button", "range"].includes((el as HTMLInputElement).type));
}
