import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { StartupScreen } from './desktop/StartupScreen';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <StartupScreen />
  </StrictMode>,
);
