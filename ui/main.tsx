import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LucideProvider } from 'lucide-react';
import { currentPageFacts, decideMode } from './shared/appMode';
import { StartupScreen } from './desktop/StartupScreen';
import { applyStoredTextSize } from './desktop/textSize';
import './shared/theme.css';

const root = createRoot(document.getElementById('root')!);

function PhoneUnavailable() {
  return (
    <main style={{ minHeight: '100%', display: 'grid', placeItems: 'center', padding: 24, textAlign: 'center', background: '#fff' }}>
      <div>
        <h1 style={{ fontSize: 20, margin: '0 0 8px' }}>Merkabo VIZ Rari</h1>
        <p style={{ margin: 0, color: '#8B918E' }}>La interfaz para teléfonos todavía no está disponible.</p>
      </div>
    </main>
  );
}

if (decideMode(currentPageFacts()) === 'desktop') {
  // The text size chosen on this computer is in place before the application
  // draws its first screen; meanwhile the start-up screen shows.
  const textSizeApplied = applyStoredTextSize();
  root.render(<StartupScreen />);
  void Promise.all([import('./desktop/DesktopApp'), textSizeApplied]).then(([{ DesktopApp }]) => {
    root.render(
      <StrictMode>
        <LucideProvider strokeWidth={1.75}>
          <DesktopApp />
        </LucideProvider>
      </StrictMode>,
    );
  });
} else {
  root.render(<PhoneUnavailable />);
}
