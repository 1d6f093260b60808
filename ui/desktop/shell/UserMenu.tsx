import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { LogOut, Users } from 'lucide-react';
import { appStore, currentRole, currentUser, hasPermission } from '../../core';
import { Badge, Tooltip } from '../../shared/elements';
import { useAppStore } from '../useAppStore';
import { initialsOf } from './initials';
import { navigate } from './router';

/** The round button with the signed-in user's initials and the menu it opens to its right. */
export function UserMenu() {
  const user = useAppStore(currentUser);
  const role = useAppStore(currentRole);
  const [open, setOpen] = useState(false);
  const [position, setPosition] = useState<{ left: number; bottom: number } | null>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const menuRef = useRef<HTMLDivElement>(null);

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
          onClick={() => setOpen((value) => !value)}
        >
          {initialsOf(name)}
        </button>
      </Tooltip>
      {open &&
        position &&
        createPortal(
          <div ref={menuRef} className="mk-usermenu" role="menu" aria-label="Menú de usuario" style={{ left: position.left, bottom: position.bottom }}>
            <div className="mk-usermenu__who">
              <div className="mk-usermenu__name">{name}</div>
              <div className="mk-usermenu__account">
                <span className="mk-usermenu__username">@{user.username}</span>
                <Badge tone={role?.builtin === true ? 'ink' : 'neutral'}>{roleName}</Badge>
              </div>
            </div>
            {hasPermission(role, 'usuarios') && (
              <button
                type="button"
                role="menuitem"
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
