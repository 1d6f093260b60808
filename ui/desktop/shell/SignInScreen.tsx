import { useState, type FormEvent } from 'react';
import { appStore, errorText, findUserByLogin, hashPassword, usersForSignIn } from '../../core';
import { Alert, Button, Field, TextInput } from '../../shared/elements';
import { AuthCard } from './AuthCard';

export function SignInScreen() {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setError(null);
    setBusy(true);
    try {
      // Before the shop is loaded, the users read on their own.
      const user = findUserByLogin(usersForSignIn(appStore.getState()), username);
      // An unknown name goes through the core's sign-in too: it counts the
      // failure (guessing is slowed down) and answers the same refusal.
      const hash = user ? await hashPassword(password, user.salt) : '';
      appStore.getState().login(username, hash);
    } catch (reason) {
      setError(errorText(reason) || 'No se pudo iniciar sesión.');
    } finally {
      setBusy(false);
    }
  };

  return (
    <AuthCard title="Iniciar sesión" subtitle="Merkabo VIZ">
      <form onSubmit={submit} noValidate>
        <Field label="Usuario">
          {(id) => <TextInput id={id} name="username" autoComplete="username" autoFocus value={username} onChange={(e) => setUsername(e.target.value)} />}
        </Field>
        <Field label="Contraseña">
          {(id) => (
            <TextInput id={id} name="password" type="password" autoComplete="current-password" value={password} onChange={(e) => setPassword(e.target.value)} />
          )}
        </Field>
        {error !== null && <Alert className="mk-auth__alert">{error}</Alert>}
        <Button type="submit" variant="primary" block className="mk-auth__submit" disabled={busy}>
          Entrar
        </Button>
      </form>
    </AuthCard>
  );
}
