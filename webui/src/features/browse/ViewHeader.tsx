import type { ComponentChildren } from "preact";

export function ViewHeader({ title, subtitle, eyebrow, actions }: { title: string; subtitle?: ComponentChildren; eyebrow?: string; actions?: ComponentChildren }) {
  return (
    <header class="view-header">
      <div>
        {eyebrow && <div class="eyebrow">{eyebrow}</div>}
        <h1>{title}</h1>
        {subtitle && <p class="muted subtitle">{subtitle}</p>}
      </div>
      {actions && <div class="view-actions">{actions}</div>}
    </header>
  );
}
