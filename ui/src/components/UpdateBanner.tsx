import { useEffect, useState } from 'react';
import { Download, X } from 'lucide-react';
import { commands } from '../bridge/commands';

export const UPDATE_CHECK_MS = 1_800_000;

export function UpdateBanner() {
  const [offer, setOffer] = useState<{ version: string; body?: string } | null>(null);
  const [closed, setClosed] = useState(false);
  const [installing, setInstalling] = useState(false);

  useEffect(() => {
    let wanted = true;
    const checkNow = () =>
      commands.checkForUpdates().then(
        (answer) => {
          if (!wanted || !answer || answer.available !== true) return;
          if (typeof answer.version !== 'string' || answer.version === '') return;
          setOffer({ version: answer.version, body: typeof answer.body === 'string' ? answer.body : undefined });
        },
        () => {},
      );
    void checkNow();
    const timer = setInterval(checkNow, UPDATE_CHECK_MS);
    return () => {
      wanted = false;
      clearInterval(timer);
    };
  }, []);

  if (!offer || closed) return null;
  const install = async () => {
    setInstalling(true);
    try {
      await commands.installUpdate();
    } catch {
      setInstalling(false);
    }
  };
  return (
    <div data-testid="update-banner" className="mb-4 flex items-center gap-3 rounded-xl border border-blue-200 bg-brand-light px-4 py-3 text-sm">
      <Download size={18} className="shrink-0 text-brand" />
      <div className="min-w-0 flex-1">
        <span className="font-semibold text-slate-900">Version {offer.version} is available.</span>
        {offer.body && <span className="ml-2 text-slate-600">{offer.body}</span>}
      </div>
      <button
        type="button"
        disabled={installing}
        onClick={install}
        className="rounded-lg bg-brand px-3 py-1.5 font-medium text-white disabled:opacity-60"
      >
        {installing ? 'Installing...' : 'Update Now'}
      </button>
      <button type="button" aria-label="Close" onClick={() => setClosed(true)} className="rounded p-1 text-slate-500 hover:bg-white">
        <X size={16} />
      </button>
    </div>
  );
}
