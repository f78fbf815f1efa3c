// Every view of the signed-in window, in sidebar order. A new view is its own file here in
// pages/ and one entry below: PageId, the sidebar and the page switch all read this list.
import type { ComponentType } from 'react';
import { Camera, ChartColumn, ClipboardCheck, FolderKanban, Settings, Timer, type LucideIcon } from 'lucide-react';
import { ActivityPage } from './ActivityPage';
import { ManualTimePage } from './ManualTimePage';
import { ProjectsPage } from './ProjectsPage';
import { ScreenshotsPage } from './ScreenshotsPage';
import { SettingsPage } from './SettingsPage';
import { TimerPage } from './TimerPage';

export type View = {
  id: string;
  title: string;
  component: ComponentType;
  // The sidebar's button for it shows the title beside this icon.
  sidebar: { icon: LucideIcon };
};

export const VIEWS = [
  { id: 'timer', title: 'Timer', component: TimerPage, sidebar: { icon: Timer } },
  { id: 'projects', title: 'Projects', component: ProjectsPage, sidebar: { icon: FolderKanban } },
  { id: 'screenshots', title: 'Screenshots', component: ScreenshotsPage, sidebar: { icon: Camera } },
  { id: 'app-activity', title: 'Activity', component: ActivityPage, sidebar: { icon: ChartColumn } },
  { id: 'timesheet', title: 'Manual Time', component: ManualTimePage, sidebar: { icon: ClipboardCheck } },
  { id: 'settings', title: 'Settings', component: SettingsPage, sidebar: { icon: Settings } },
] as const satisfies readonly View[];

export type PageId = (typeof VIEWS)[number]['id'];

export function viewOf(id: PageId): View | undefined {
  return VIEWS.find((view) => view.id === id);
}
