import { useState, type FormEvent } from 'react';
import { appStore, errorText, hashPassword, makeSalt } from '../../core';
import { Alert, Button, Field, TextInput } from '../../shared/elements';
import { AuthCard } from './AuthCard';

/** First start: the administrator account is created and signed in at once. */
export function SetupScreen() {
  const [name, setName] = useState('');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setError(null);
    if (Array.from(password).length < 4) {
      setError('La contraseña debe tener al menos 4 caracteres.');
      return;
    }
    if (password !== repeat) {
      setError('Las contraseñas no coinciden.');
      return;
    }
    setBusy(true);
    try {
      const salt = makeSalt();
      const hash = await hashPassword(password, salt);
      const store = appStore.getState();
      store.addUser({ username, name: name.trim() || 'Administrador', roleId: 'role-admin', salt, hash });
      store.login(username, hash);
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo crear el administrador.');
    } finally {
      setBusy(false);
    }
  };

  return (
    <AuthCard title="Crear administrador" subtitle="Primera configuración del sistema">
      <form onSubmit={submit} noValidate>
        <Field label="Nombre">
          {(id) => <TextInput id={id} name="name" placeholder="Ej. Ana" autoComplete="name" value={name} onChange={(e) => setName(e.target.value)} />}
        </Field>
        <Field label="Usuario">
          {(id) => <TextInput id={id} name="username" autoComplete="username" autoFocus value={username} onChange={(e) => setUsername(e.target.value)} />}
        </Field>
        <Field label="Contraseña">
          {(id) => <TextInput id={id} name="password" type="password" autoComplete="new-password" value={password} onChange={(e) => setPassword(e.target.value)} />}
        </Field>
        <Field label="Repetir contraseña">
          {(id) => <TextInput id={id} name="repeat" type="password" autoComplete="new-password" value={repeat} onChange={(e) => setRepeat(e.target.value)} />}
        </Field>
        {error !== null && <Alert className="mk-auth__alert">{error}</Alert>}
        <Button type="submit" variant="primary" block className="mk-auth__submit" disabled={busy}>
          Crear y entrar
        </Button>
      </form>
    </AuthCard>
  );
}
