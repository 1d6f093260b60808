import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { LogOut, Users } from 'lucide-react';
import { appStore, currentRole, currentUser, hasPermission, isBuiltinRole } from '../../core';
import { Badge, Tooltip } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { initialsOf } from './initials';
import { navigate } from './router';

/** The entries of the open menu, top to bottom. */
function menuItems(menu: HTMLElement | null): HTMLElement[] {
  return menu ? Array.from(menu.querySelectorAll<HTMLElement>('[role="menuitem"]')) : [];
}

/**
 * The round button with the signed-in user's initials and the menu it opens to
 * its right. From the keyboard: opening puts the focus on an entry, the arrow
 * keys (and Home, End) move between the entries, Escape or Tab close the menu
 * and give the focus back to the button.
 */
export function UserMenu() {
  const user = useAppStore(currentUser);
  const role = useAppStore(currentRole);
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ left: number; bottom: number } | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  /** The entry that takes the focus when the menu appears: the first, or the last when opened with ArrowUp. */
  const focusOnOpen = useRef<'first' | 'last' | null>(null);

  const roleName = role ? role.name : 'Sin rol';
  const name = user?.name ?? '';

  // The menu opens to the right of the button, its bottom edge level with the button's.
  useLayoutEffect(() => {
    if (!open || !buttonRef.current) return;
    const place = () => {
      const rect = buttonRef.current!.getBoundingClientRect();
      setPosition({ left: rect.right + 12, bottom: window.innerHeight - rect.bottom });
    };
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [open]);

  // Once the menu is on the page, the focus moves into it.
  useEffect(() => {
    if (!open || !position || !focusOnOpen.current) return;
    const items = menuItems(menuRef.current);
    const target = focusOnOpen.current === 'last' ? items[items.length - 1] : items[0];
    focusOnOpen.current = null;
    target?.focus();
  }, [open, position]);

  // A press anywhere outside the menu closes it (the button toggles it itself).
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: MouseEvent) => {
      const target = event.target as Node;
      if (menuRef.current?.contains(target) || buttonRef.current?.contains(target)) return;
      setOpen(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        setOpen(false);
        buttonRef.current?.focus();
      }
    };
    document.addEventListener('mousedown', onPointerDown);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('mousedown', onPointerDown);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [open]);

  if (!user) return null;

  const openMenu = (focus: 'first' | 'last') => {
    focusOnOpen.current = focus;
    setOpen(true);
  };

  const closeToButton = () => {
    setOpen(false);
    buttonRef.current?.focus();
  };

  const onButtonKeyDown = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    openMenu(event.key === 'ArrowUp' ? 'last' : 'first');
  };

  const onMenuKeyDown = (event: ReactKeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Tab') {
      event.preventDefault();
      closeToButton();
      return;
    }
    const items = menuItems(menuRef.current);
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next =
      event.key === 'ArrowDown'
        ? (at + 1) % items.length
        : event.key === 'ArrowUp'
          ? (at <= 0 ? items.length : at) - 1
          : event.key === 'Home'
            ? 0
            : event.key === 'End'
              ? items.length - 1
              : null;
    if (next === null) return;
    event.preventDefault();
    items[next].focus();
  };

  return (
    <>
      <Tooltip label={`${name} · ${roleName}`} disabled={open}>
        <button
          ref={buttonRef}
          type="button"
          className="mk-avatar"
          aria-label="Menú de usuario"
          aria-haspopup="menu"
          aria-expanded={open}
          onClick={() => (open ? setOpen(false) : openMenu('first'))}
          onKeyDown={onButtonKeyDown}
        >
          {initialsOf(name)}
        </button>
      </Tooltip>
      {open &&
        position &&
        createPortal(
          <div
            ref={menuRef}
            className="mk-usermenu"
            role="menu"
            aria-label="Menú de usuario"
            style={{ left: position.left, bottom: position.bottom }}
            onKeyDown={onMenuKeyDown}
          >
            <div className="mk-usermenu__who">
              <div className="mk-usermenu__name">{name}</div>
              <div className="mk-usermenu__account">
                <span className="mk-usermenu__username">@{user.username}</span>
                <Badge tone={role && isBuiltinRole(role) ? 'ink' : 'neutral'}>{roleName}</Badge>
              </div>
            </div>
            {hasPermission(role, 'usuarios') && (
              <button
                type="button"
                role="menuitem"
                tabIndex={-1}
                className="mk-usermenu__item"
                onClick={() => {
                  setOpen(false);
                  navigate('/usuarios');
                }}
              >
                <Users size={16} aria-hidden="true" />
                Usuarios y roles
              </button>
            )}
            <button
              type="button"
              role="menuitem"
              tabIndex={-1}
              className="mk-usermenu__item mk-usermenu__item--danger"
              onClick={() => {
                setOpen(false);
                appStore.getState().logout();
              }}
            >
              <LogOut size={16} aria-hidden="true" />
              Cerrar sesión
            </button>
          </div>,
          document.body,
        )}
    </>
  );
}
