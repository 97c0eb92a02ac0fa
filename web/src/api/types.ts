// The editor server's JSON views, as far as the page reads them.

export type Transport = 'usb' | 'network';

export interface DeviceInfo {
  udid: string;
  transport: Transport;
  name?: string;
  product_type?: string;
  product_version?: string;
  build_version?: string;
  device_class?: string;
}

export interface DeviceErrorView {
  kind: string;
  detail?: string;
}

export type DeviceStatus = 'ready' | 'untrusted' | 'trust_pending' | 'locked' | 'error';

export interface DeviceEntry {
  udid: string;
  transport: Transport;
  status: DeviceStatus;
  writing?: boolean;
  info?: DeviceInfo;
  error?: DeviceErrorView | string;
  changes_need_cable?: boolean;
}

export interface StateView {
  version: string;
  demo: boolean;
  devices: DeviceEntry[];
  warnings?: string[];
}

export interface Grid {
  columns: number;
  rows: number;
  dock_max: number;
  folder_columns: number;
  folder_rows: number;
  fallback?: string;
}

export type Place =
  | { in: 'dock'; index: number }
  | { in: 'page'; page: number; index: number }
  | { in: 'folder'; folder: string; page: number; index: number };

export interface HostApp {
  bundle_id: string;
  name?: string;
}

export type ItemKind = 'app' | 'folder' | 'web_clip' | 'widget' | 'stack' | 'unknown';

export interface ItemView {
  id: string;
  kind: ItemKind;
  name: string;
  bundle_id?: string;
  host?: HostApp;
  widget_kind?: string;
  elements?: { host?: HostApp; widget_kind?: string }[];
  widget_size?: string;
  slots?: number;
  place?: Place;
  pages?: ItemView[][];
}

export interface LayoutView {
  dock: ItemView[];
  pages: ItemView[][];
}

export interface LibraryApp {
  id: string;
  name: string;
  kind: string | { other: string };
  placeholder?: boolean;
}

export interface Issue {
  code: string;
  severity: string;
  message: string;
  item?: string | null;
}

export interface Validation {
  errors: Issue[];
  warnings: Issue[];
}

export interface ContainerChange {
  change: string;
  [member: string]: unknown;
}

export interface DiffView {
  changes: ContainerChange[];
  lines: string[];
}

export interface ReadView {
  device: DeviceInfo;
  lock_state?: string;
  grid: Grid;
  layout: LayoutView;
  fingerprint: string;
  library: LibraryApp[];
  warnings?: Issue[];
  read_at?: string;
  demo?: boolean;
}

export interface OpErrorView {
  index: number;
  op: string;
  message: string;
}

export interface PreviewView {
  layout: LayoutView;
  library: LibraryApp[];
  validation?: Validation;
  diff?: DiffView;
  op_error?: OpErrorView;
  unchanged?: boolean;
}

export interface Step {
  name: string;
  ok: boolean;
  ms: number;
  detail?: string;
  label?: string;
}

export interface Refusal {
  reason: string;
  [member: string]: unknown;
}

export type Outcome =
  'verified' | 'ignored_write' | 'rolled_back' | 'rollback_failed' | 'unknown' | 'no_changes' | 'refused';

export interface ApplyReport {
  udid: string;
  kind: 'apply' | 'restore';
  outcome: Outcome;
  refusal?: Refusal;
  steps: Step[];
  backup?: string;
  backup_id?: string;
  changes: string[];
  validation?: Validation;
  landed_differences?: string[];
  notes?: string[];
  advice: string;
  total_ms: number;
}

export interface BackupEntry {
  id: string;
  created_at: string;
  reason: string;
  contents: string;
  summary?: string;
}

export interface BackupView {
  layout: LayoutView;
  grid: Grid;
  diff: DiffView;
  fingerprint: string;
  unchanged: boolean;
  notes?: string[];
}

export interface PendingResolution {
  state: 'nothing_pending' | 'before' | 'target' | 'other' | string;
  advice: string;
  marker?: unknown;
}

export type Location =
  | { in: 'dock'; index?: number }
  | { in: 'page'; page: number; index?: number }
  | { in: 'folder'; folder: string; page?: number; index?: number };

export type Op =
  | { op: 'move'; item: string; to: Location }
  | { op: 'create_folder'; name: string; items: string[]; at: Location }
  | { op: 'rename_folder'; folder: string; name: string }
  | { op: 'dissolve_folder'; folder: string }
  | { op: 'add_page'; at?: number }
  | { op: 'remove_page'; page: number }
  | { op: 'move_page'; from: number; to: number }
  | { op: 'send_to_library'; app: string }
  | { op: 'bring_from_library'; app: string; to: Location }
  | { op: 'resize_widget'; widget: string; size: string }
  | { op: 'remove_widget'; widget: string };

export type RestoreBody = { backup_id: string } | { backup_id: string; fingerprint: string };
export interface OpsBody {
  fingerprint: string;
  ops: Op[];
}
