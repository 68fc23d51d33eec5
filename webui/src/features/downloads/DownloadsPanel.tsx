// The downloads panel: bulk jobs newest first, with their progress and actions.
import type { Job } from "../../userdata/document";
import { JOB_LABELS, jobDoneCount } from "../../model/downloads";
import { useMain } from "../../shared/main";
import "./downloads.css";

function JobLine({ job }: { job: Job }) {
  const { downloads } = useMain();
  const p = downloads.progressOf(job.id);
  const state = downloads.display(job);
  const done = jobDoneCount(job, p);
  const failed = p?.failed ?? 0;
  const share = job.total > 0 ? Math.min(1, done / job.total) : state === "done" ? 1 : 0;
  const line = `${done.toLocaleString("en-US")}${job.total > 0 ? ` / ${job.total.toLocaleString("en-US")}` : ""} sounds${failed > 0 ? ` · ${failed.toLocaleString("en-US")} failed` : ""}`;
  return (
    <li class={`job ${state}`} data-job={job.id}>
      <div class="job-head">
        <strong>{job.label}</strong>
        <span class="job-state">{JOB_LABELS[state]}</span>
      </div>
      <div class="job-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(share * 100)}>
        <span style={{ width: `${share * 100}%` }} />
      </div>
      <div class="job-foot">
        <span class="muted job-count">{line}</span>
        <span class="job-actions">
          {(state === "running" || state === "waiting") && (
            <button class="link" onClick={() => downloads.pause(job.id)}>
              Pause
            </button>
          )}
          {(state === "paused" || state === "error") && (
            <button class="link" onClick={() => downloads.resume(job.id)}>
              Resume
            </button>
          )}
          <button class="link" onClick={() => downloads.cancel(job.id)}>
            {state === "done" ? "Clear" : "Cancel"}
          </button>
        </span>
      </div>
      {p?.error && <p class="job-error">{p.error}</p>}
    </li>
  );
}

export function DownloadsPanel() {
  const { model, store, downloads } = useMain();
  // Job figures change often; the panel follows them at the controller's pace.
  void downloads.jobTick.value;
  const jobs = [...store.slices.jobs.value].sort((a, b) => b.createdAt - a.createdAt);
  return (
    <aside class="downloads-panel" aria-label="Downloads">
      <header>
        <h2>Downloads</h2>
        <button class="icon" aria-label="Close" title="Close" onClick={() => (model.downloadsOpen.value = false)}>
          ✕
        </button>
      </header>
      {jobs.length === 0 ? (
        <p class="muted">Chosen sounds and “Sync all” downloads show up here.</p>
      ) : (
        <ul class="job-list">
          {jobs.map((j) => (
            <JobLine key={j.id} job={j} />
          ))}
        </ul>
      )}
    </aside>
  );
}
