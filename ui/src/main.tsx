import { createRoot } from 'react-dom/client';
import { App } from './App';
import { ErrorBoundary } from './components/ErrorBoundary';
import './index.css';

// Whatever fails outside a page's own view still leaves a way back: loading the page anew.
createRoot(document.getElementById('root')!).render(
  <ErrorBoundary actionLabel="Reload" onAction={() => window.location.reload()} fill>
    <App />
  </ErrorBoundary>,
);
