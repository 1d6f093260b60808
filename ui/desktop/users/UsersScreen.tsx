import { useMemo, useState, type FormEvent } from 'react';
import { Lock, Pencil, Plus, Trash2, UserPlus } from 'lucide-react';
import { appStore, errorText, isBuiltinRole, PERMISSIONS, type Role, type User } from '../../core';
import { Alert, Badge, Button, Card, Dialog, Field, PageHeader, Select, TextInput } from '../../shared/elements';
import { useAppStore } from '../../shared/useAppStore';
import { initialsOf } from '../shell/initials';
import { credentialFor, initialRoleId, passwordProblem, permissionCountText, togglePermission } from './userForms';
import './users.css';

type UserDialog = { kind: 'user'; user: User | null } | { kind: 'delete-user'; user: User };
type RoleDialog = { kind: 'role'; role: Role | null } | { kind: 'delete-role'; role: Role };

export function UsersScreen() {
  const users = useAppStore((s) => s.users);
  const roles = useAppStore((s) => s.roles);
  const currentUserId = useAppStore((s) => s.currentUserId);
  const [dialog, setDialog] = useState<UserDialog | RoleDialog | null>(null);
  const roleNames = useMemo(() => new Map(roles.map((role) => [role.id, role.name])), [roles]);
  const close = () => setDialog(null);

  return (
    <div className="users-screen">
      <PageHeader
        title="Usuarios y roles"
        description="Usuarios con acceso y roles con permisos por pantalla."
        actions={
          <>
            <Button onClick={() => setDialog({ kind: 'role', role: null })}>
              <Plus size={16} aria-hidden="true" /> Nuevo rol
            </Button>
            <Button variant="primary" onClick={() => setDialog({ kind: 'user', user: null })}>
              <UserPlus size={16} aria-hidden="true" /> Nuevo usuario
            </Button>
          </>
        }
      />

      <div className="users-columns">
        <Card className="users-card" padded={false}>
          <h2 className="users-card__title">Usuarios</h2>
          <ul className="users-list" aria-label="Usuarios">
            {users.map((user) => {
              const own = user.id === currentUserId;
              const name = user.name || user.username;
              return (
                <li key={user.id} className="users-row">
                  <span className="users-avatar" aria-hidden="true">
                    {initialsOf(name)}
                  </span>
                  <div className="users-row__text">
                    <span className="users-row__name">
                      {name} {own && <Badge tone="ink">Tú</Badge>}
                    </span>
                    <span className="users-row__sub">@{user.username}</span>
                  </div>
                  <Badge tone="neutral">{roleNames.get(user.roleId) ?? 'Sin rol'}</Badge>
                  <div className="users-row__actions">
                    <Button size="sm" variant="ghost" aria-label={`Editar ${name}`} title="Editar" onClick={() => setDialog({ kind: 'user', user })}>
                      <Pencil size={15} aria-hidden="true" />
                    </Button>
                    <Button
                      size="sm"
                      variant="ghost"
                      aria-label={`Eliminar ${name}`}
                      title={own ? 'No puedes eliminar tu propia cuenta' : 'Eliminar'}
                      disabled={own}
                      onClick={() => setDialog({ kind: 'delete-user', user })}
                    >
                      <Trash2 size={15} aria-hidden="true" />
                    </Button>
                  </div>
                </li>
              );
            })}
          </ul>
        </Card>

        <Card className="users-card" padded={false}>
          <h2 className="users-card__title">Roles</h2>
          <ul className="users-list" aria-label="Roles">
            {roles.map((role) => {
              const builtin = isBuiltinRole(role);
              const count = Array.isArray(role.permissions) ? role.permissions.length : 0;
              return (
                <li key={role.id} className="users-row">
                  <div className="users-row__text">
                    <span className="users-row__name">
                      {role.name}
                      {builtin && (
                        <span className="users-system">
                          <Lock size={12} aria-hidden="true" /> Sistema
                        </span>
                      )}
                    </span>
                    <span className="users-row__sub">{permissionCountText(count)}</span>
                  </div>
                  {!builtin && (
                    <div className="users-row__actions">
                      <Button size="sm" variant="ghost" aria-label={`Editar rol ${role.name}`} title="Editar" onClick={() => setDialog({ kind: 'role', role })}>
                        <Pencil size={15} aria-hidden="true" />
                      </Button>
                      <Button size="sm" variant="ghost" aria-label={`Eliminar rol ${role.name}`} title="Eliminar" onClick={() => setDialog({ kind: 'delete-role', role })}>
                        <Trash2 size={15} aria-hidden="true" />
                      </Button>
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        </Card>
      </div>

      {dialog?.kind === 'user' && <UserFormDialog user={dialog.user} roles={roles} onClose={close} />}
      {dialog?.kind === 'role' && <RoleFormDialog role={dialog.role} onClose={close} />}
      {dialog?.kind === 'delete-user' && (
        <DeleteDialog
          title="Eliminar usuario"
          description={`«${dialog.user.name || dialog.user.username}» dejará de poder entrar al sistema.`}
          text="Esta acción no se puede deshacer. No puedes eliminar tu propia cuenta."
          onConfirm={() => appStore.getState().deleteUser(dialog.user.id)}
          onClose={close}
        />
      )}
      {dialog?.kind === 'delete-role' && (
        <DeleteDialog
          title="Eliminar rol"
          description={`«${dialog.role.name}» se quitará de la lista de roles.`}
          text="No puedes eliminar un rol que todavía tenga usuarios asignados."
          onConfirm={() => appStore.getState().deleteRole(dialog.role.id)}
          onClose={close}
        />
      )}
    </div>
  );
}

function UserFormDialog({ user, roles, onClose }: { user: User | null; roles: readonly Role[]; onClose: () => void }) {
  const isNew = user === null;
  const [name, setName] = useState(user?.name ?? '');
  const [username, setUsername] = useState(user?.username ?? '');
  const [roleId, setRoleId] = useState(() => initialRoleId(user));
  const [password, setPassword] = useState('');
  const [error, setError] = useState('');
  const [saving, setSaving] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (saving) return;
    setError('');
    const problem = passwordProblem(password, isNew);
    if (problem) {
      setError(problem);
      return;
    }
    setSaving(true);
    try {
      if (isNew) {
        const credential = await credentialFor(password);
        appStore.getState().addUser({ name, username, roleId, ...credential });
      } else {
        const credential = password === '' ? {} : await credentialFor(password);
        appStore.getState().updateUser(user.id, { name, username, roleId, ...credential });
      }
      onClose();
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo guardar.');
    } finally {
      setSaving(false);
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      title={isNew ? 'Nuevo usuario' : 'Editar usuario'}
      description="Credenciales y rol de acceso."
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button type="submit" variant="primary" form="user-form" disabled={saving}>
            {isNew ? 'Crear usuario' : 'Guardar'}
          </Button>
        </>
      }
    >
      <form id="user-form" className="users-form" onSubmit={submit} noValidate>
        <div className="users-form__pair">
          <Field label="Nombre">{(id) => <TextInput id={id} value={name} autoFocus onChange={(e) => setName(e.target.value)} />}</Field>
          <Field label="Usuario">
            {(id) => <TextInput id={id} value={username} autoComplete="off" onChange={(e) => setUsername(e.target.value)} />}
          </Field>
        </div>
        <Field label="Rol">
          {(id) => (
            <Select id={id} value={roleId} onChange={(e) => setRoleId(e.target.value)}>
              {roles.map((role) => (
                <option key={role.id} value={role.id}>
                  {role.name}
                </option>
              ))}
            </Select>
          )}
        </Field>
        <Field label={isNew ? 'Contraseña' : 'Nueva contraseña (opcional)'}>
          {(id) => (
            <TextInput
              id={id}
              type="password"
              autoComplete="new-password"
              placeholder={isNew ? undefined : 'Dejar vacío para no cambiar'}
              value={password}
              onChange={(e) => setPassword(e.target.value)}
            />
          )}
        </Field>
        {error && <Alert>{error}</Alert>}
      </form>
    </Dialog>
  );
}

function RoleFormDialog({ role, onClose }: { role: Role | null; onClose: () => void }) {
  const isNew = role === null;
  const [name, setName] = useState(role?.name ?? '');
  const [permissions, setPermissions] = useState<string[]>(() => (Array.isArray(role?.permissions) ? [...role.permissions] : []));
  const [error, setError] = useState('');

  const submit = (event: FormEvent) => {
    event.preventDefault();
    setError('');
    try {
      if (isNew) appStore.getState().addRole(name, permissions);
      else appStore.getState().updateRole(role.id, { name, permissions });
      onClose();
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo guardar el rol.');
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      title={isNew ? 'Nuevo rol' : 'Editar rol'}
      description="Elige qué pantallas puede usar este rol."
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button type="submit" variant="primary" form="role-form">
            {isNew ? 'Crear rol' : 'Guardar'}
          </Button>
        </>
      }
    >
      <form id="role-form" className="users-form" onSubmit={submit} noValidate>
        <Field label="Nombre del rol">{(id) => <TextInput id={id} value={name} autoFocus onChange={(e) => setName(e.target.value)} />}</Field>
        <fieldset className="users-perms">
          <legend className="mk-label">Permisos</legend>
          {PERMISSIONS.map((permission) => {
            const checked = permissions.includes(permission.key);
            return (
              <label key={permission.key} className={checked ? 'users-perm users-perm--checked' : 'users-perm'}>
                <input
                  type="checkbox"
                  checked={checked}
                  onChange={(e) => setPermissions((list) => togglePermission(list, permission.key, e.target.checked))}
                />
                {permission.label}
              </label>
            );
          })}
        </fieldset>
        {error && <Alert>{error}</Alert>}
      </form>
    </Dialog>
  );
}

function DeleteDialog({
  title,
  description,
  text,
  onConfirm,
  onClose,
}: {
  title: string;
  description: string;
  text: string;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const [error, setError] = useState('');
  const confirm = () => {
    try {
      onConfirm();
      onClose();
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo eliminar.');
    }
  };
  return (
    <Dialog
      open
      size="sm"
      onClose={onClose}
      title={title}
      description={description}
      footer={
        <>
          <Button onClick={onClose}>Cancelar</Button>
          <Button variant="danger" onClick={confirm}>
            Eliminar
          </Button>
        </>
      }
    >
      <p className="users-muted">{text}</p>
      {error && <Alert>{error}</Alert>}
    </Dialog>
  );
}
