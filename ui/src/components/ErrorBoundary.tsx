import { Component, type ReactNode } from 'react';
import { TriangleAlert } from 'lucide-react';

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

type Props = {
  children: ReactNode;
  // The way back: a label and what it does. When it leaves the view in place, the boundary
  // draws the view again.
  actionLabel: string;
  onAction?: () => void;
  fill?: boolean;
};

// A view that throws while drawing shows this in its place, never a blank window.
export class ErrorBoundary extends Component<Props, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  private readonly act = () => {
    this.props.onAction?.();
    this.setState({ error: null, failed: false });
  };

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div
        role="alert"
        data-testid="view-error"
        className={`flex flex-col items-center gap-3 rounded-2xl border border-red-200 bg-white p-8 text-center ${this.props.fill ? 'm-4' : ''}`}
      >
        <TriangleAlert size={32} className="text-red-500" />
        <div className="font-semibold text-slate-900">Something went wrong</div>
        <div className="text-sm text-slate-600">This view could not be shown.</div>
        <div data-testid="view-error-message" className="max-w-full break-words font-mono text-xs text-slate-500">
          {messageOf(this.state.error)}
        </div>
        <button
          type="button"
          onClick={this.act}
          className="mt-2 rounded-lg bg-brand px-4 py-2 text-sm font-medium text-white hover:bg-blue-700"
        >
          {this.props.actionLabel}
        </button>
      </div>
    );
  }
}
