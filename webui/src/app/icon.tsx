/** The application icon: a rounded tile with a waveform. */
export function AppIcon({ size = 34 }: { size?: number }) {
  return (
    <svg class="app-icon" width={size} height={size} viewBox="0 0 34 34" aria-hidden="true">
      <rect width="34" height="34" rx="8" fill="var(--accent)" />
      <path d="M7 17h3l2-6 3 13 3-17 3 14 2-4h4" fill="none" stroke="#fff" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round" />
    </svg>
  );
}

export { Spinner } from "../shared/ui/Spinner";
