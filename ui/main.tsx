import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { LucideProvider } from 'lucide-react';
import { installHostBridge } from './core/bridge';
import { currentPageFacts, decideMode } from './shared/appMode';
import { StartupScreen } from './desktop/StartupScreen';
import { applyStoredTextSize } from './desktop/textSize';
import { PhoneApp } from './phone/PhoneApp';
import './shared/theme.css';

// Inside the desktop program's window: the way to its commands.
installHostBridge();
const root = createRoot(document.getElementById('root')!);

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
  root.render(<PhoneApp />);
}
