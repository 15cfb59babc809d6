-- Texts shared by server and client, per language.
CREATE TABLE language (lang_id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE string (string_id INTEGER PRIMARY KEY, name TEXT NOT NULL);
CREATE TABLE Localization (string_id INTEGER NOT NULL, lang_id INTEGER NOT NULL, Translation TEXT,
                           PRIMARY KEY (string_id, lang_id));

INSERT INTO language (lang_id, name) VALUES (1, 'English'), (2, 'Deutsch');
INSERT INTO string (string_id, name) VALUES (1, 'GameTitle'), (2, 'Welcome');
INSERT INTO Localization (string_id, lang_id, Translation) VALUES
  (1, 1, 'V/O/K Demo'),
  (2, 1, 'Welcome to the demo!'),
  (2, 2, 'Willkommen zur Demo!');
