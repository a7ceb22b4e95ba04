#pragma once
// The exact bytes of the sample library (kept out of the test source, which moc reads).

inline const char *const sampleBytes = R"({
  "closed" : [
    {
      "closedAt" : "2025-03-03T12:30:45Z",
      "idea" : {
        "agent" : "deepseek",
        "copyPath" : "/home/me",
        "createdAt" : "2025-02-28T23:59:59Z",
        "id" : "00000000-0000-4000-8000-0000000000AA",
        "inPlace" : true,
        "slug" : "dark-theme",
        "task" : "",
        "title" : "Dark theme"
      },
      "projectID" : "9B1C0000-1111-4222-8333-444455556666",
      "trashedPath" : "/home/me/.local/share/Trash/files/dark-theme"
    }
  ],
  "projects" : [
    {
      "addedAt" : "2025-03-01T09:00:00Z",
      "baseBranch" : "main",
      "hue" : "blue",
      "id" : "9B1C0000-1111-4222-8333-444455556666",
      "ideas" : [
        {
          "agent" : "claude",
          "branch" : "idea/punchier-hero",
          "copyPath" : "/home/me/.local/share/Ostrel/Worktrees/meal-planner-9B1C/punchier-hero",
          "createdAt" : "2025-03-01T09:05:00Z",
          "id" : "3F2A1B4C-5D6E-4F70-8A9B-0C1D2E3F4A5B",
          "locksResult" : true,
          "pinnedAt" : "2025-03-02T10:00:00Z",
          "remoteControl" : false,
          "result" : "http://localhost:5173/",
          "sessionID" : "5e0c9a1e-session",
          "slug" : "punchier-hero",
          "task" : "Make the hero say what the app does.\nIn one line.",
          "title" : "Punchier \"hero\""
        }
      ],
      "kind" : "website",
      "name" : "meal-planner",
      "path" : "/home/me/Code/meal-planner"
    }
  ],
  "schemaVersion" : 1
}
)";
