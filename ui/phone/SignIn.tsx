import { useState, type FormEvent } from 'react';
import { Eye, EyeOff, Loader2, Store } from 'lucide-react';
import { failureText, storeSession, type MobileApiClient, type PhoneUser } from './api';
import { haptic } from './haptics';

export interface SignInProps {
  client: MobileApiClient;
  /** A message to show above the form when the screen opens. */
  note?: string | null;
  onSignedIn: (token: string, user: PhoneUser) => void;
}

export function SignIn({ client, note, onSignedIn }: SignInProps) {
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [visible, setVisible] = useState(false);
  const [error, setError] = useState<string | null>(note ?? null);
  const [busy, setBusy] = useState(false);

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy) return;
    setError(null);
    setBusy(true);
    haptic(20);
    try {
      const { token, user } = await client.login(username, password);
      storeSession(token, user);
      setPassword('');
      haptic([30, 40, 30]);
      onSignedIn(token, user);
    } catch (failure) {
      setError(failureText(failure, 'Credenciales inválidas'));
      haptic([50, 100, 50]);
    } finally {
      setBusy(false);
    }
  };

  return (
    <main className="ph-root ph-signin">
      <div className="ph-signin__card">
        <div className="ph-signin__head">
          <div className="ph-signin__icon">
            <Store size={28} />
          </div>
          <h1 className="ph-signin__title">Merkabo VIZ Móvil</h1>
          <span className="mk-badge mk-badge--neutral">Terminal Local Wi-Fi</span>
        </div>
        <form className="ph-form" onSubmit={submit}>
          {error ? (
            <div className="mk-alert mk-alert--negative" role="alert">
              {error}
            </div>
          ) : null}
          <div>
            <label className="ph-label" htmlFor="ph-user">
              Usuario
            </label>
            <input
              id="ph-user"
              className="mk-input"
              type="text"
              required
              placeholder="Nombre de usuario"
              autoComplete="username"
              autoCapitalize="none"
              autoCorrect="off"
              value={username}
              onChange={(e) => setUsername(e.target.value)}
            />
          </div>
          <div>
            <label className="ph-label" htmlFor="ph-pass">
              Contraseña
            </label>
            <div className="ph-password">
              <input
                id="ph-pass"
                className="mk-input"
                type={visible ? 'text' : 'password'}
                required
                placeholder="••••••••"
                autoComplete="current-password"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
              />
              <button
                type="button"
                className="ph-password__eye"
                aria-label={visible ? 'Ocultar contraseña' : 'Ver contraseña'}
                onClick={() => setVisible((v) => !v)}
              >
                {visible ? <EyeOff size={20} /> : <Eye size={20} />}
              </button>
            </div>
          </div>
          <button type="submit" className="ph-btn ph-btn--primary ph-btn--block ph-btn--big" disabled={busy}>
            {busy ? (
              <>
                <Loader2 size={18} className="ph-spin" /> Conectando...
              </>
            ) : (
              'Ingresar al Sistema'
            )}
          </button>
        </form>
      </div>
      <p className="ph-signin__note">
        Funciona en red local sin conexión a Internet. Conéctate a la misma red Wi-Fi de la computadora principal.
      </p>
    </main>
  );
}
