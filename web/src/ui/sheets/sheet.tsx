// A sheet over the editor: closes on its button and on the dim area around it
// (except where the caller says the dim area does nothing).
import type { ComponentChildren } from 'preact';

export function Sheet({
  title,
  subtitle,
  onClose,
  dimCloses = true,
  children,
  wide,
}: {
  title: string;
  subtitle?: string;
  onClose?: () => void;
  dimCloses?: boolean;
  children: ComponentChildren;
  wide?: boolean;
}) {
  return (
    <div
      class="sheet-dim"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget && dimCloses) onClose?.();
      }}
    >
      <div class={`sheet${wide ? ' wide' : ''}`} role="dialog" aria-modal="true" aria-label={title}>
        <header>
          <div>
            <h2>{title}</h2>
            {subtitle && <p class="sub">{subtitle}</p>}
          </div>
          {onClose && (
            <button type="button" class="icon-btn" aria-label="Close" onClick={onClose}>
              ×
            </button>
          )}
        </header>
        {children}
      </div>
    </div>
  );
}
