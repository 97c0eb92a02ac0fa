// A sheet over the editor: a modal dialog named by its title. It takes the
// focus, keeps Tab inside, gives the focus back when it closes, and closes on
// its button and on the dim area around it (unless the caller says the dim
// area does nothing). Escape is the page's key handler's; a field that takes Tab
// itself prevents its default.
import type { ComponentChildren } from 'preact';
import { useId, useLayoutEffect, useRef } from 'preact/hooks';

const focusable =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function trapTab(dialog: HTMLElement, e: KeyboardEvent): void {
  if (e.key !== 'Tab' || e.defaultPrevented) return;
  const all = [...dialog.querySelectorAll<HTMLElement>(focusable)];
  if (all.length === 0) {
    e.preventDefault();
    dialog.focus();
    return;
  }
  const first = all[0]!;
  const last = all[all.length - 1]!;
  const active = document.activeElement;
  if (e.shiftKey && (active === first || active === dialog)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  } else if (!dialog.contains(active)) {
    e.preventDefault();
    first.focus();
  }
}

export function Sheet({
  title,
  subtitle,
  onClose,
  dimCloses = true,
  children,
  wide,
  class: extra,
  initialFocus,
}: {
  title: string;
  subtitle?: string;
  onClose?: () => void;
  dimCloses?: boolean;
  children: ComponentChildren;
  wide?: boolean;
  class?: string;
  // A selector inside the sheet for the element that takes the focus first.
  initialFocus?: string;
}) {
  const dialog = useRef<HTMLElement>(null);
  const titleId = useId();
  // Straight after the render, not after the next frame: a key typed just after
  // the one that opened the sheet must reach the sheet, however busy the machine.
  useLayoutEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    const el = dialog.current;
    if (el) {
      const first =
        (initialFocus ? el.querySelector<HTMLElement>(initialFocus) : null) ??
        [...el.querySelectorAll<HTMLElement>(focusable)].find((x) => !x.closest('.sheet-head')) ??
        el;
      first.focus();
    }
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);
  return (
    <div
      class="sheet-dim"
      onPointerDown={(e) => {
        if (e.target === e.currentTarget && dimCloses) onClose?.();
      }}
    >
      <section
        ref={dialog}
        class={`sheet${wide ? ' wide' : ''}${extra ? ` ${extra}` : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
        onKeyDown={(e) => dialog.current && trapTab(dialog.current, e)}
      >
        <div class="sheet-head">
          <div>
            <h2 id={titleId}>{title}</h2>
            {subtitle && <p class="sub">{subtitle}</p>}
          </div>
          {onClose && (
            <button type="button" class="icon-btn" aria-label="Close" title="Close" onClick={onClose}>
              ×
            </button>
          )}
        </div>
        {children}
      </section>
    </div>
  );
}
